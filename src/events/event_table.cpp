/*
 * Ties each Event value to the name it is sent under and to the keys of its payload, and looks
 * rows up by event. The table is built on the first call and shared by reference from then on;
 * emit_event takes the name from it through event_spec.
 */
#include "events/event_table.h"

#include <algorithm>
#include <stdexcept>

namespace korvane {

// The local static is initialised once, even when threads race for the first call, and is never
// changed, so references into it stay valid until the program ends.
const std::vector<EventSpec>& event_table() {
    static const std::vector<EventSpec> table = {
        {Event::ScanProgress,
         "scan_progress",
         {"current_file", "total_files", "processed", "current_game_name", "newly_added"}},
        {Event::ScanComplete, "scan_complete", {"total_found", "newly_added", "already_known", "unrecognized"}},
        {Event::RomsDetected, "roms_detected", {"count", "paths"}},
        {Event::RomsNotRecorded, "roms_not_recorded", {"count", "paths", "error"}},
        {Event::MetadataProgress, "metadata_progress", {"current_game", "processed", "total", "success"}},
        {Event::MetadataComplete,
         "metadata_complete",
         {"total_games", "success", "not_found", "errors", "rate_limited", "unanswered", "unreachable", "server_errors",
          "save_error"}},
        {Event::ArtworkProgress, "artwork_progress", {"current_game", "found", "processed", "total"}},
        {Event::ArtworkComplete,
         "artwork_complete",
         {"total", "found", "not_found", "rate_limited", "unanswered", "unreachable", "server_errors", "save_error"}},
        {Event::RawgProgress, "rawg_progress", {"current_game", "enriched", "processed", "total"}},
        {Event::RawgComplete,
         "rawg_complete",
         {"total", "enriched", "not_found", "skipped", "errors", "rate_limited", "unanswered", "unreachable",
          "server_errors", "save_error"}},
        {Event::LibraryImportProgress, "library_import_progress", {"run", "processed", "total"}},
        {Event::LibraryExportProgress, "library_export_progress", {"run", "processed", "total"}},
        {Event::ControllerInput, "controller_input", {"action", "button", "value"}},
        {Event::ControllerConnected, "controller_connected", {"guid", "name", "controller_type"}},
        {Event::ControllerDisconnected, "controller_disconnected", {"guid"}},
    };
    return table;
}

// The search is linear and compares the event member only. An Event added to the enum without a
// row here still compiles; it shows up as the logic_error when first looked up, before emit_event
// has sent anything. The keys are not compared with the payload on that path.
const EventSpec& event_spec(Event event) {
    const auto& table = event_table();
    const auto found = std::ranges::find(table, event, &EventSpec::event);
    if (found == table.end()) throw std::logic_error("event missing from the event table");
    return *found;
}

}  // namespace korvane
