'use strict';
// The page's side of the bridge: one WebSocket to the program, opened with the run's token from
// the address's "#t=". Calls are {id, cmd, args}, each answered once by {id, ok, value} or
// {id, ok: false, error}; events are {event, payload}. A call is never sent twice.
(() => {
  const token = new URLSearchParams(location.hash.slice(1)).get('t') || '';
  // The token stays in this page's memory only, not in the address bar or the history.
  history.replaceState(null, '', location.pathname);

  const socket = new WebSocket(`ws://${location.host}/ws?t=${encodeURIComponent(token)}`);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('close', () => reject(new Error('connessione chiusa')), { once: true });
  });

  socket.addEventListener('open', () => { document.body.dataset.ponte = 'connesso'; });
  socket.addEventListener('close', () => {
    document.body.dataset.ponte = 'chiuso';
    for (const { reject } of pending.values()) reject('connessione chiusa');
    pending.clear();
  });
  socket.addEventListener('message', (message) => {
    const frame = JSON.parse(message.data);
    if ('event' in frame) {
      for (const handler of listeners.get(frame.event) || []) handler(frame.payload);
      return;
    }
    const call = pending.get(frame.id);
    if (!call) return;
    pending.delete(frame.id);
    if (frame.ok) call.resolve(frame.value);
    else call.reject(frame.error);
  });

  async function invoke(cmd, args = {}) {
    await opened;
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd, args }));
    });
  }

  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, []);
    listeners.get(event).push(handler);
  }

  window.velmora = { invoke, listen };

  // The strip stands in for the tray menu ("show", "quit") and the window's close button.
  const ignore = () => {};
  document.getElementById('apri').addEventListener('click', () => {
    invoke('__tray_menu', { id: 'show' }).catch(ignore);
  });
  document.getElementById('esci').addEventListener('click', () => {
    invoke('__tray_menu', { id: 'quit' }).catch(ignore);
  });
  document.getElementById('chiudi').addEventListener('click', () => {
    invoke('__window_close', { label: 'main' }).catch(ignore);
  });
  // The save dialog's stand-in: the program asks this page for a path, and takes its one reply
  // (null when cancelled).
  listen('__save_dialog', ({ id, title, name }) => {
    const path = window.prompt(title, name);
    invoke('__save_dialog_reply', { id, path }).catch(ignore);
  });
  listen('__open_dialog', ({ id, title, filter }) => {
    const label = filter ? `${title} (${filter.name}: ${filter.extensions.join(', ')})` : title;
    const path = window.prompt(label, '');
    invoke('__open_dialog_reply', { id, path }).catch(ignore);
  });
  listen('__folder_dialog', ({ id, title, folder }) => {
    const path = window.prompt(title, folder ?? '');
    invoke('__folder_dialog_reply', { id, path }).catch(ignore);
  });
  listen('__window', ({ label, visible }) => {
    if (label === 'main') document.body.dataset.finestra = visible ? 'visibile' : 'nascosta';
  });
})();
