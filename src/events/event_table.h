#pragma once
// The one table of every event the back end sends the page: its name and the keys of its payload. Modules send
// events through emit_event only, so a name is never typed twice.
#include <string_view>
#include <vector>

#include "shell/events.h"

namespace korvane {

enum class Event {
    ScanProgress,
    ScanComplete,
    RomsDetected,
    RomsNotRecorded,
    MetadataProgress,
    MetadataComplete,
    ArtworkProgress,
    ArtworkComplete,
    RawgProgress,
    RawgComplete,
    LibraryImportProgress,
    LibraryExportProgress,
    ControllerInput,
    ControllerConnected,
    ControllerDisconnected,
};

struct EventSpec {
    Event event;
    std::string_view name;
    std::vector<std::string_view> keys;  // every key of the payload object, in the order it is sent
};

// Every event, grouped as the command table is.
const std::vector<EventSpec>& event_table();
const EventSpec& event_spec(Event event);

template <class Json>
void emit_event(const shell::AppHandle& app, Event event, const Json& payload) {
    app.emit(event_spec(event).name, payload);
}

}  // namespace korvane
