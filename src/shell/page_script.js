// The page API, injected by the shell at document start into the main frame of our own origin. The shell puts the
// JSON text of the bridge's token in place of the placeholder `token` is set to.
(() => {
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
      const id = loadId + ":" + ++nextCall;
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
      try {
        handler(value);
      } catch (error) {
        console.error(error);
      }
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
    return () => {
      dragHandlers.delete(id);
    };
  }

  // Events and answers fetched from the answer store take effect in the order they arrive; a stored answer holds
  // back the ones behind it until its body is parsed. An answer given whole does not wait for stored answers still
  // being read, only for the events that arrived before it: a small answer is not held behind a large one's parts,
  // and an event's handlers see every answer that arrived before the event.
  const backlog = [];
  let held = false;
  function inOrder(step, stored = false) {
    backlog.push({ step, stored });
    if (!held) deliverBacklog();
  }
  function aheadOfStoredAnswers(step) {
    let at = backlog.length;
    while (at > 0 && backlog[at - 1].stored) at--;
    if (at === 0) step();
    else backlog.splice(at, 0, { step, stored: false });
  }
  function deliverBacklog() {
    while (backlog.length > 0) {
      const later = backlog.shift().step();
      if (later) {
        held = true;
        later.then(() => {
          held = false;
          deliverBacklog();
        });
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

  // Parts are parsed one per task, so that many answers arriving together still leave room for frames.
  let parsing = Promise.resolve();
  const nextTask = () => new Promise((done) => setTimeout(done, 0));
  function parseInTurn(text) {
    const parsed = parsing.then(() => JSON.parse(text));
    parsing = parsed.then(nextTask, nextTask);
    return parsed;
  }

  // Taken even for a call no longer waiting, so that the store lets the answer go. Each part is parsed on its own
  // while the next one is on its way; an array's parts are arrays of its consecutive elements.
  const answerChannel = window.webkit.messageHandlers.korvaneAnswer;
  async function takeParts(ticket, parts) {
    const request = (part) => answerChannel.postMessage(ticket + "/" + part);
    if (parts === 1) return parseInTurn(await request(0));
    const whole = [];
    let next = request(0);
    for (let part = 0; part < parts; part++) {
      const text = await next;
      if (part + 1 < parts) next = request(part + 1);
      for (const element of await parseInTurn(text)) whole.push(element);
    }
    return whole;
  }
  // One stored answer after another, as they take effect: many large answers in flight are never all held at once.
  let taking = Promise.resolve();
  function takeAnswer(ticket, parts) {
    const taken = taking.then(() => takeParts(ticket, parts));
    taking = taken.then(
      () => {},
      () => {},
    );
    return taken;
  }

  const internals = {
    answer(id, ok, value) {
      aheadOfStoredAnswers(() => settle(id, ok, value));
    },
    storedAnswer(id, ok, ticket, parts) {
      const body = takeAnswer(ticket, parts);
      inOrder(
        () =>
          body.then(
            (value) => settle(id, ok, value),
            (error) => settle(id, false, String(error)),
          ),
        true,
      );
    },
    event(event, payload) {
      inOrder(() => {
        const handlers = listeners.get(event);
        if (!handlers) return;
        for (const [id, handler] of [...handlers]) {
          try {
            handler({ event, id, payload });
          } catch (error) {
            console.error(error);
          }
        }
      });
    },
    dragDrop(dragEvent) {
      callEach(dragHandlers, dragEvent);
    },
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
