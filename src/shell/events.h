#pragma once
// The application handle: lets any thread send a named event with a JSON payload to the page.
#include <memory>
#include <string>
#include <string_view>

namespace korvane::shell {

// Receives events; the window's sink hands them to the GTK thread, tests record them.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string event, std::string payload_json) = 0;
};

// Cheap to copy, safe to use from any thread. Without a sink, events go nowhere.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<EventSink> sink) : sink_(std::move(sink)) {}

    void emit_raw(std::string_view event, std::string payload_json) const {
        if (sink_) sink_->emit(std::string(event), std::move(payload_json));
    }
    // Any JSON value type with dump(): ordered records keep their field order, maps go out sorted.
    template <class Json>
    void emit(std::string_view event, const Json& payload) const {
        emit_raw(event, payload.dump());
    }

private:
    std::shared_ptr<EventSink> sink_;
};

}  // namespace korvane::shell
