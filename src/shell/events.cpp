// Events and scripts from any thread to the page, through the GTK thread.
#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// Keeps the channel alive until the script has run, even if every other holder has let go of it.
struct ScriptTask {
    std::shared_ptr<PageChannel> channel;
    std::string script;
};

gboolean run_script_task(gpointer data) {
    const auto* task = static_cast<ScriptTask*>(data);
    // The view is looked up when the task runs, not when it is queued; if there is none by then,
    // the script is dropped.
    if (auto* view = task->channel->view())
        webkit_web_view_evaluate_javascript(view, task->script.c_str(), static_cast<gssize>(task->script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void delete_script_task(gpointer data) { std::unique_ptr<ScriptTask>(static_cast<ScriptTask*>(data)); }

class PageEventSink final : public EventSink {
public:
    explicit PageEventSink(std::shared_ptr<PageChannel> channel) : channel_(std::move(channel)) {}
    void emit(std::string event, std::string payload_json) override {
        channel_->run_script(event_script(event, payload_json));
    }

private:
    std::shared_ptr<PageChannel> channel_;
};

}  // namespace

// Runs the script at once if the caller can take the default main context, and otherwise queues it
// for the thread that runs that context. The channel must already be held by a shared_ptr, or
// shared_from_this throws.
void PageChannel::run_script(std::string script) {
    auto task = std::make_unique<ScriptTask>(ScriptTask{shared_from_this(), std::move(script)});
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_script_task, task.release(), delete_script_task);
}

std::shared_ptr<EventSink> make_page_event_sink(std::shared_ptr<PageChannel> channel) {
    return std::make_shared<PageEventSink>(std::move(channel));
}

}  // namespace korvane::shell
