// The page API, injected at document start into the main frame of our own origin.
#include <nlohmann/json.hpp>

#include "shell/runtime.h"

namespace korvane::shell {
namespace {

// `__TOKEN__` is replaced by the JSON text of the bridge's token, `__ANSWER_PATH__` by that of the answer path.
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

  // Answers and events take effect in the order they arrive. An answer fetched from the answer store holds
  // back the ones behind it until its body is parsed.
  const backlog = [];
  let held = false;
  function inOrder(step) {
    backlog.push(step);
    if (!held) deliverBacklog();
  }
  function deliverBacklog() {
    while (backlog.length > 0) {
      const later = backlog.shift()();
      if (later) {
        held = true;
        later.then(() => { held = false; deliverBacklog(); });
        return;
      }
    }
  }

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (ok ? call.resolve : call.reject)(value);
  }

  // Fetched at once, even for a call no longer waiting, so that the store lets the answer go.
  function fetchAnswer(ticket) {
    return fetch(__ANSWER_PATH__ + encodeURIComponent(ticket)).then((response) => {
      if (!response.ok) throw new Error("answer " + ticket + " unavailable: " + response.status);
      return response.json();
    });
  }

  const internals = {
    answer(id, ok, value) { inOrder(() => settle(id, ok, value)); },
    fetchedAnswer(id, ok, ticket) {
      const body = fetchAnswer(ticket);
      inOrder(() => body.then((value) => settle(id, ok, value), (error) => settle(id, false, String(error))));
    },
    event(event, payload) {
      inOrder(() => {
        const handlers = listeners.get(event);
        if (!handlers) return;
        for (const [id, handler] of [...handlers]) {
          try { handler({ event, id, payload }); } catch (error) { console.error(error); }
        }
      });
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

std::string json_text(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_script(std::string_view token) {
    std::string script(page_script_template);
    for (const auto& [placeholder, value] : {std::pair{std::string_view("__TOKEN__"), token},
                                             std::pair{std::string_view("__ANSWER_PATH__"), answer_path_prefix}}) {
        script.replace(script.find(placeholder), placeholder.size(), json_text(value));
    }
    return script;
}

std::string answer_script(std::string_view call_id_json, bool ok, std::string_view value_json) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.answer(" + std::string(call_id_json) + "," +
           (ok ? "true" : "false") + "," + std::string(value_json.empty() ? "null" : value_json) + ");";
}

std::string fetched_answer_script(std::string_view call_id_json, bool ok, std::string_view ticket) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.fetchedAnswer(" + std::string(call_id_json) + "," +
           (ok ? "true" : "false") + "," + json_text(ticket) + ");";
}

std::string event_script(std::string_view event, std::string_view payload_json) {
    return "window.__KORVANE_IPC__&&window.__KORVANE_IPC__.event(" + json_text(event) + "," +
           std::string(payload_json.empty() ? "null" : payload_json) + ");";
}

}  // namespace korvane::shell
