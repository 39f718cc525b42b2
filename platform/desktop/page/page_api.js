'use strict';
// The desktop framework's page API, first script of the page. It opens the bridge: one WebSocket
// to the program, with the run's token from the address's "#t=". Calls are {id, cmd, args}, each
// answered once by {id, ok, value} or {id, ok: false, error}; a failed call rejects with the
// error string itself. Events are {event, payload}. A call is never sent twice.
//
// It also stands in for what a browser page lacks: the tray menu, the window's close button and
// the native dialogs. They live in an open shadow root of an element of their own after the
// body, so the page's ids, styles and order are untouched. The strip is a bar of its own at the
// bottom of the view, as a taskbar is beside a window: the page gets the height above it. The
// element's data-ponte tells the bridge's state ("in-attesa", "connesso", "chiuso") and
// data-finestra the window's ("visibile", "nascosta").
(() => {
  const token = new URLSearchParams(location.hash.slice(1)).get('t') || '';
  // The token stays in this page's memory only, not in the address bar or the history.
  history.replaceState(null, '', location.pathname);

  const host = document.createElement('velmora-desktop');
  host.dataset.ponte = 'in-attesa';
  host.dataset.finestra = 'visibile';

  const socket = new WebSocket(`ws://${location.host}/ws?t=${encodeURIComponent(token)}`);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('close', () => reject('connessione chiusa'), { once: true });
  });
  opened.catch(() => {});

  socket.addEventListener('open', () => { host.dataset.ponte = 'connesso'; });
  socket.addEventListener('close', () => {
    host.dataset.ponte = 'chiuso';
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

  window.velmora = Object.freeze({ invoke, listen });

  const ignore = () => {};
  const STRIP_HEIGHT = 28;
  // The root holds the page's fixed bars and panels too, so they end where the strip begins.
  const PAGE_ROOM = `:root { height: calc(100% - ${STRIP_HEIGHT}px); contain: layout; }`;
  const STYLE = `
    nav { position: fixed; left: 0; right: 0; top: 100%; height: ${STRIP_HEIGHT}px;
      z-index: 2147483647; display: flex; gap: 4px; align-items: center; justify-content: center;
      background: #282c34; font: 11px system-ui, sans-serif; }
    button { font: inherit; color: #fff; background: transparent; border: 1px solid #6b7280;
      border-radius: 5px; padding: 1px 6px; cursor: pointer; }
    p { position: fixed; inset: 0; margin: 0; z-index: 2147483646; display: flex;
      align-items: center; justify-content: center; background: #0f1115; color: #e6e8ec;
      font: 15px system-ui, sans-serif; }
    :host([data-finestra="visibile"]) p { display: none; }`;

  // The strip's own words, in the language the page declares on its root (Italian otherwise).
  const WORDS = {
    it: { show: 'Apri Velmora', quit: 'Esci', close: 'Chiudi', hidden: 'La finestra di Velmora è nascosta.' },
    en: { show: 'Open Velmora', quit: 'Quit', close: 'Close', hidden: 'The Velmora window is hidden.' },
  };
  const words = () => WORDS[document.documentElement.lang] || WORDS.it;

  function button(onClick) {
    const element = document.createElement('button');
    element.type = 'button';
    element.addEventListener('click', onClick);
    return element;
  }

  // The strip stands in for the tray menu ("show", "quit") and the window's close button.
  function drawStrip() {
    const shadow = host.attachShadow({ mode: 'open' });
    const style = document.createElement('style');
    style.textContent = STYLE;
    const strip = document.createElement('nav');
    strip.setAttribute('aria-label', 'Velmora');
    const show = button(() => invoke('__tray_menu', { id: 'show' }).catch(ignore));
    const quit = button(() => invoke('__tray_menu', { id: 'quit' }).catch(ignore));
    const close = button(() => invoke('__window_close', { label: 'main' }).catch(ignore));
    close.textContent = '×';
    strip.append(show, quit, close);
    const hidden = document.createElement('p');
    hidden.id = 'nascosta';
    const label = () => {
      const { show: showWord, quit: quitWord, close: closeWord, hidden: hiddenWords } = words();
      show.textContent = showWord;
      quit.textContent = quitWord;
      close.setAttribute('aria-label', closeWord);
      hidden.textContent = hiddenWords;
    };
    label();
    new MutationObserver(label).observe(document.documentElement, { attributeFilter: ['lang'] });
    shadow.append(style, hidden, strip);
    const room = new CSSStyleSheet();
    room.replaceSync(PAGE_ROOM);
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, room];
    document.documentElement.append(host);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', drawStrip, { once: true });
  } else {
    drawStrip();
  }

  // The file dialogs' stand-ins: the program asks this page for a path, and takes its one reply
  // (null when cancelled).
  const withFilter = (title, filter) =>
    (filter ? `${title} (${filter.name}: ${filter.extensions.join(', ')})` : title);
  listen('__save_dialog', ({ id, title, name, filter }) => {
    const path = window.prompt(withFilter(title, filter), name);
    invoke('__save_dialog_reply', { id, path }).catch(ignore);
  });
  listen('__open_dialog', ({ id, title, filter }) => {
    const path = window.prompt(withFilter(title, filter), '');
    invoke('__open_dialog_reply', { id, path }).catch(ignore);
  });
  listen('__folder_dialog', ({ id, title, folder }) => {
    const path = window.prompt(title, folder ?? '');
    invoke('__folder_dialog_reply', { id, path }).catch(ignore);
  });
  listen('__window', ({ label, visible }) => {
    if (label === 'main') host.dataset.finestra = visible ? 'visibile' : 'nascosta';
  });
})();
