// The page API, injected at document start into the main frame of our own origin.
#include <nlohmann/json.hpp>

#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// `__TOKEN__` is replaced by the JSON text of the bridge's token.
constexpr std::string_view page_script_template = R"js((() => {
  if (window.__KORVANE__) return;
  const token = __TOKEN__;
  const channel = window.webkit.messageHandlers.korvane;
  const loadId = Math.random().toString(36).slice(2);
  let nextCall = 0;
  const pending = new Map();
  const listeners = new Map();
  const dragHandlers = new Map();
  let nextHandler = 0;

  function invoke(cmd, args = {}) {
    return new Promise((resolve, reject) => {
      const id = loadId + ":" + (++nextCall);
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(JSON.stringify({ token, id, cmd: String(cmd), args: args ?? {} }));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });
  }

  function callEach(handlers, value) {
    for (const handler of [...handlers.values()]) {
      try { handler(value); } catch (error) { console.error(error); }
    }
  }

  async function listen(event, handler) {
    const eventId = await invoke("plugin:event|listen", { event });
    const handlers = listeners.get(event) ?? new Map();
    listeners.set(event, handlers);
    handlers.set(eventId, handler);
    return () => {
      if (!handlers.delete(eventId)) return;
      invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
    };
  }

  async function onDragDropEvent(handler) {
    const id = ++nextHandler;
    dragHandlers.set(id, handler);
    return () => { dragHandlers.delete(id); };
  }

  const internals = {
    answer(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
    event(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const [id, handler] of [...handlers]) {
        try { handler({ event, id, payload }); } catch (error) { console.error(error); }
      }
    },
    dragDrop(dragEvent) { callEach(dragHandlers, dragEvent); },
  };
  Object.defineProperty(window, "__KORVANE_IPC__", { value: Object.freeze(internals) });
  Object.defineProperty(window, "__KORVANE__", { value: Object.freeze({ invoke, listen, onDragDropEvent }) });

  const outside = /^(https?:\/\/|mailto:|tel:)/;
  document.addEventListener("click", (event) => {
    if (event.defaultPrevented || !(event.target instanceof Element)) return;
    const link = event.target.closest("a");
    if (!link || link.target !== "_blank" || !outside.test(link.href)) return;
    event.preventDefault();
    invoke("plugin:shell|open", { path: link.href }).catch((error) => console.error(error));
  });
})();
)js";

}  // namespace

std::string page_script(std::string_view token) {
    std::string script(page_script_template);
    const std::string placeholder = "__TOKEN__";
    script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(token).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return script;
}

std::string answer_script(std::string_view call_id_json, bool ok, std::string_view value_json) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.answer(" + std::string(call_id_json) + "," +
           (ok ? "true" : "false") + "," + std::string(value_json.empty() ? "null" : value_json) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.event(" + nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," +
           std::string(payload_json.empty() ? "null" : payload_json) + ");";
}

}  // namespace korvane::shell
