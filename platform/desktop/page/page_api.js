'use strict';
// The desktop framework's page API, first script of the page. It opens the bridge: one WebSocket
// to the program, with the run's token from the address's "#t=". Calls are {id, cmd, args}, each
// answered once by {id, ok, value} or {id, ok: false, error}; a failed call rejects with the
// error string itself. Events are {event, payload}. A call is never sent twice.
//
// It also stands in for what a browser page lacks: the tray menu, the window's close button and
// the native file dialogs (one chooser for save, open and folder, which lists folders through
// the program). They live in an open shadow root of an element of their own after the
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

  // The program titles its file dialogs and names their file types in Italian; the page may
  // hand in how it says them in its own language (a text it does not know comes back as it is).
  let dialogText = (text) => text;
  function translateDialogs(translate) {
    dialogText = (text) => translate(text) || text;
  }

  window.velmora = Object.freeze({ invoke, listen, translateDialogs });

  const ignore = () => {};
  const shadow = host.attachShadow({ mode: 'open' });
  const STRIP_HEIGHT = 28;
  // The root holds the page's fixed bars and panels too, so they end where the strip begins.
  const PAGE_ROOM = `:root { height: calc(100% - ${STRIP_HEIGHT}px); contain: layout; }`;
  // Each rule names its element: the chooser shares the shadow root.
  const STYLE = `
    nav.striscia { position: fixed; left: 0; right: 0; top: 100%; height: ${STRIP_HEIGHT}px;
      z-index: 2147483647; display: flex; gap: 4px; align-items: center; justify-content: center;
      background: #282c34; font: 11px system-ui, sans-serif; }
    nav.striscia button { font: inherit; color: #fff; background: transparent;
      border: 1px solid #6b7280; border-radius: 5px; padding: 1px 6px; cursor: pointer; }
    #nascosta { position: fixed; inset: 0; margin: 0; z-index: 2147483646; display: flex;
      align-items: center; justify-content: center; background: #0f1115; color: #e6e8ec;
      font: 15px system-ui, sans-serif; }
    :host([data-finestra="visibile"]) #nascosta { display: none; }`;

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
    const style = document.createElement('style');
    style.textContent = STYLE;
    const strip = document.createElement('nav');
    strip.className = 'striscia';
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

  // The file dialogs: the program asks this page for a path and takes its one reply (null when
  // cancelled). One chooser serves the three kinds: it shows a folder (its sub-folders, and for
  // the file kinds the files the filter lets through, with sizes and dates), goes up, into
  // folders and to the places the program names (home, Documents, Downloads, the mounted
  // drives), takes a typed or pasted path, and asks before a save replaces a file. Dialogs that
  // come while one is open wait their turn.
  const CHOOSER_WORDS = {
    it: {
      save: 'Salva', open: 'Apri', folder: 'Seleziona cartella', cancel: 'Annulla',
      fileName: 'Nome file o percorso:', folderName: 'Cartella:', up: 'Cartella superiore',
      places: 'Posizioni',
      home: 'Cartella home', documents: 'Documenti', downloads: 'Download',
      name: 'Nome', size: 'Dimensione', modified: 'Ultima modifica', allFiles: 'Tutti i file',
      hidden: 'Mostra i file nascosti', empty: 'Questa cartella è vuota.', loading: 'Caricamento…',
      'not-found': 'La cartella «{p}» non esiste.', 'not-a-folder': '«{p}» non è una cartella.',
      denied: 'Non hai il permesso di aprire «{p}».', unreadable: 'Non si riesce a leggere «{p}».',
      noFile: 'Il file «{p}» non esiste.',
      exists: '«{p}» esiste già.', replaceAsk: 'Vuoi sostituirlo?', replace: 'Sostituisci',
    },
    en: {
      save: 'Save', open: 'Open', folder: 'Select folder', cancel: 'Cancel',
      fileName: 'File name or path:', folderName: 'Folder:', up: 'Parent folder',
      places: 'Places',
      home: 'Home', documents: 'Documents', downloads: 'Downloads',
      name: 'Name', size: 'Size', modified: 'Modified', allFiles: 'All files',
      hidden: 'Show hidden files', empty: 'This folder is empty.', loading: 'Loading…',
      'not-found': 'The folder “{p}” does not exist.', 'not-a-folder': '“{p}” is not a folder.',
      denied: 'You are not allowed to open “{p}”.', unreadable: '“{p}” cannot be read.',
      noFile: 'The file “{p}” does not exist.',
      exists: '“{p}” already exists.', replaceAsk: 'Do you want to replace it?', replace: 'Replace',
    },
  };

  const CHOOSER_STYLE = `
    .velo { position: fixed; inset: 0; z-index: 2147483645; display: flex; align-items: center;
      justify-content: center; background: rgba(0, 0, 0, 0.5); font: 13px system-ui, sans-serif;
      --fondo: light-dark(#ffffff, #1a1d24); --testo: light-dark(#1f2328, #e6e8ec);
      --tenue: light-dark(#59636e, #949aa4); --bordo: light-dark(#d0d7de, #2f343e);
      --campo: light-dark(#ffffff, #11141a); --accento: light-dark(#2f6fe0, #4c8bf5);
      --scelto: light-dark(#dbe7fd, #21344f); --sopra: light-dark(#f2f4f7, #232731);
      --errore: light-dark(#b42318, #ee7160); color: var(--testo); }
    /* The chooser's rules stay inside it: the strip shares the shadow root. */
    .velo {
      .domanda[hidden] { display: none; }
      section { display: flex; flex-direction: column; gap: 8px; box-sizing: border-box;
        width: min(780px, calc(100% - 24px)); height: min(560px, calc(100% - 24px)); padding: 12px;
        background: var(--fondo); border: 1px solid var(--bordo); border-radius: 10px;
        box-shadow: 0 12px 40px rgba(0, 0, 0, 0.45); position: relative; }
      h2 { margin: 0; font-size: 15px; font-weight: 600; }
      button, input { font: inherit; color: inherit; }
      button { background: var(--sopra); border: 1px solid var(--bordo); border-radius: 6px;
        padding: 5px 12px; cursor: pointer; }
      button:hover { border-color: var(--accento); }
      button:disabled { opacity: 0.5; cursor: default; }
      button.primario { background: var(--accento); border-color: var(--accento); color: #fff; }
      :focus-visible { outline: 2px solid var(--accento); outline-offset: 1px; }
      svg { width: 16px; height: 16px; flex: none; fill: none; stroke: currentColor;
        stroke-width: 2; stroke-linecap: round; stroke-linejoin: round; }
      .barra { display: flex; gap: 8px; align-items: center; }
      .barra button { display: flex; padding: 5px 7px; }
      .dove { flex: 1; min-width: 0; padding: 5px 8px; border: 1px solid var(--bordo);
        border-radius: 6px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap;
        direction: rtl; text-align: left; }
      .dove bdi { direction: ltr; unicode-bidi: isolate; }
      .corpo { flex: 1; min-height: 0; display: flex; gap: 8px; }
      nav.luoghi { width: 160px; flex: none; display: flex; flex-direction: column; gap: 2px;
        overflow-y: auto; }
      nav.luoghi button { display: flex; gap: 8px; align-items: center; text-align: left;
        background: transparent; border-color: transparent; padding: 5px 8px; }
      nav.luoghi button span { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
      nav.luoghi button.qui { background: var(--scelto); }
      .elenco { flex: 1; min-width: 0; overflow-y: auto; border: 1px solid var(--bordo);
        border-radius: 6px; background: var(--campo); }
      .riga { display: grid; grid-template-columns: minmax(0, 1fr) 90px 140px; gap: 8px;
        align-items: center; padding: 4px 8px; cursor: default; user-select: none; }
      .riga > span { overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
      .riga > span:first-child { display: flex; gap: 6px; align-items: center; }
      .riga > span:nth-child(2) { text-align: right; }
      .testata { position: sticky; top: 0; background: var(--sopra); color: var(--tenue);
        border-bottom: 1px solid var(--bordo); font-size: 12px; }
      [role="option"][aria-selected="true"] { background: var(--scelto); }
      [role="option"] .tenue, .testata .tenue { color: var(--tenue); }
      .cartella svg { color: var(--accento); }
      .stato { margin: 0; padding: 12px; color: var(--tenue); }
      .campo { display: flex; gap: 8px; align-items: center; }
      .campo input[type="text"] { flex: 1; min-width: 0; padding: 5px 8px; background: var(--campo);
        border: 1px solid var(--bordo); border-radius: 6px; }
      .filtro { color: var(--tenue); white-space: nowrap; overflow: hidden; text-overflow: ellipsis;
        max-width: 40%; }
      .filtro:empty { display: none; }
      .errore { margin: 0; min-height: 1.3em; color: var(--errore); }
      footer { display: flex; gap: 8px; align-items: center; }
      footer label { flex: 1; display: flex; gap: 6px; align-items: center; color: var(--tenue); }
      .domanda { position: absolute; inset: 0; display: flex; align-items: center;
        justify-content: center; background: rgba(0, 0, 0, 0.35); border-radius: 10px; }
      .domanda > div { display: flex; flex-direction: column; gap: 12px; max-width: 80%;
        padding: 16px; background: var(--fondo); border: 1px solid var(--bordo); border-radius: 8px;
        box-shadow: 0 8px 24px rgba(0, 0, 0, 0.4); }
      .domanda p { margin: 0; overflow-wrap: anywhere; }
      .domanda footer { justify-content: flex-end; }
      @media (max-width: 600px) { nav.luoghi { width: 44px; } nav.luoghi button span { display: none; } }
    }`;

  // Outlines of our own, drawn as SVG nodes.
  const ICONS = {
    up: ['M12 19V5', 'M5 12l7-7 7 7'],
    home: ['M3 11l9-8 9 8', 'M5 9.5V21h14V9.5'],
    documents: ['M6 3h8l4 4v14H6z', 'M14 3v4h4', 'M9 13h6', 'M9 17h6'],
    downloads: ['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14'],
    drive: ['M3 13h18v7H3z', 'M3 13l3-8h12l3 8', 'M7 16.5h.01'],
    folder: ['M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z'],
    file: ['M6 3h8l4 4v14H6z', 'M14 3v4h4'],
  };

  function icon(name) {
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    for (const d of ICONS[name]) {
      const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
      path.setAttribute('d', d);
      svg.append(path);
    }
    return svg;
  }

  function element(tag, properties = {}, ...children) {
    const made = document.createElement(tag);
    Object.assign(made, properties);
    made.append(...children);
    return made;
  }

  // "/a/b/../c/" as "/a/c"; a relative path is taken from `base`.
  function normalPath(path, base) {
    const parts = [];
    for (const part of (path.startsWith('/') ? path : `${base}/${path}`).split('/')) {
      if (part === '..') parts.pop();
      else if (part !== '' && part !== '.') parts.push(part);
    }
    return `/${parts.join('/')}`;
  }
  const parentOf = (path) => (path === '/' ? null : normalPath('..', path));
  const nameOf = (path) => path.slice(path.lastIndexOf('/') + 1);
  const joined = (folder, name) => (folder === '/' ? `/${name}` : `${folder}/${name}`);

  // Where the user last chose, for each dialog of the program (its kind and title), for the
  // run: the folder a file was chosen in, or the folder chosen. Kept in the tab's
  // sessionStorage, so a reload keeps it, under a key named by a digest of the run's token (the
  // token itself is stored nowhere), so a new run starts afresh.
  const chosenFoldersKey = crypto.subtle.digest('SHA-256', new TextEncoder().encode(token))
    .then((digest) => `velmora-cartelle-scelte-${[...new Uint8Array(digest).slice(0, 16)]
      .map((byte) => byte.toString(16).padStart(2, '0')).join('')}`);
  async function chosenFolders() {
    try {
      const kept = JSON.parse(sessionStorage.getItem(await chosenFoldersKey));
      return kept && typeof kept === 'object' ? kept : {};
    } catch {
      return {};  // none kept, or storage refused: the chooser opens as on a first run
    }
  }
  async function chosenFolder(memory) {
    const folder = (await chosenFolders())[memory];
    return typeof folder === 'string' ? folder : null;
  }
  async function keepChosenFolder(memory, folder) {
    const kept = await chosenFolders();
    kept[memory] = folder;
    sessionStorage.setItem(await chosenFoldersKey, JSON.stringify(kept));
  }

  class Chooser {
    constructor(kind, dialog, done) {
      this.kind = kind;
      this.dialog = dialog;
      this.done = done;
      this.memory = `${kind}\u0000${dialog.title}`;
      this.words = CHOOSER_WORDS[document.documentElement.lang] || CHOOSER_WORDS.it;
      this.lang = this.words === CHOOSER_WORDS.en ? 'en' : 'it';
      this.folder = '/';
      this.rows = [];
      this.selected = -1;
      this.home = '/';
      this.listed = 0;  // the latest listing asked for; older answers are dropped
      this.before = document.activeElement;
      this.keys = (event) => this.onKey(event);
      this.build();
    }

    say(key, p = '') {
      return this.words[key].replace('{p}', p);
    }

    build() {
      const w = this.words;
      this.title = element('h2', { id: 'scelta-titolo', textContent: dialogText(this.dialog.title) });
      const up = element('button', { type: 'button', id: 'scelta-su', title: w.up }, icon('up'));
      up.setAttribute('aria-label', w.up);
      up.addEventListener('click', () => this.goUp());
      // Cut at its start when long: the end of a path says where one is.
      this.whereText = element('bdi');
      this.where = element('div', { className: 'dove' }, this.whereText);
      this.placesNav = element('nav', { className: 'luoghi' });
      this.placesNav.setAttribute('aria-label', w.places);
      this.list = element('div', { className: 'elenco', tabIndex: 0 });
      this.list.setAttribute('role', 'listbox');
      this.field = element('input', { type: 'text', id: 'scelta-nome', spellcheck: false,
        autocomplete: 'off' });
      this.field.addEventListener('input', () => this.refreshButtons());
      const filter = this.dialog.filter;
      const filterText = this.kind === 'folder' ? ''
        : filter ? `${dialogText(filter.name)} (${filter.extensions.map((x) => `*.${x}`).join(', ')})`
          : w.allFiles;
      const fieldLabel = element('label', { htmlFor: 'scelta-nome',
        textContent: this.kind === 'folder' ? w.folderName : w.fileName });
      this.error = element('p', { className: 'errore' });
      this.error.setAttribute('role', 'alert');
      this.hidden = element('input', { type: 'checkbox', id: 'scelta-nascosti' });
      this.hidden.addEventListener('change', () => this.show(this.folder));
      this.cancelButton = element('button', { type: 'button', id: 'scelta-annulla',
        textContent: w.cancel });
      this.cancelButton.addEventListener('click', () => this.finish(null));
      this.okButton = element('button', { type: 'button', id: 'scelta-ok', className: 'primario',
        textContent: w[this.kind] });
      this.okButton.addEventListener('click', () => this.confirm());
      this.question = this.buildQuestion();
      this.box = element('section', {},
        this.title,
        element('div', { className: 'barra' }, up, this.where),
        element('div', { className: 'corpo' }, this.placesNav, this.list),
        element('div', { className: 'campo' }, fieldLabel, this.field,
          element('span', { className: 'filtro', textContent: filterText })),
        this.error,
        element('footer', {}, element('label', {}, this.hidden, w.hidden), this.cancelButton,
          this.okButton),
        this.question);
      this.box.setAttribute('role', 'dialog');
      this.box.setAttribute('aria-modal', 'true');
      this.box.setAttribute('aria-labelledby', 'scelta-titolo');
      this.layer = element('div', { className: 'velo' }, this.box);
    }

    buildQuestion() {
      this.questionText = element('p', { id: 'scelta-domanda' });
      this.keepButton = element('button', { type: 'button', id: 'scelta-tieni',
        textContent: this.words.cancel });
      this.replaceButton = element('button', { type: 'button', id: 'scelta-sostituisci',
        className: 'primario', textContent: this.words.replace });
      const question = element('div', { className: 'domanda', hidden: true },
        element('div', {}, this.questionText,
          element('footer', {}, this.keepButton, this.replaceButton)));
      question.firstChild.setAttribute('role', 'alertdialog');
      question.firstChild.setAttribute('aria-labelledby', 'scelta-domanda');
      return question;
    }

    async open() {
      shadow.append(this.layer);
      window.addEventListener('keydown', this.keys, true);
      this.field.value = this.kind === 'save' ? this.dialog.name || '' : '';
      let places;
      try {
        places = await this.ask('__dialog_places', {});
      } catch {
        // The program waits for this dialog no more.
        this.close();
        return;
      }
      this.home = places.places.find((place) => place.kind === 'home')?.path || places.start;
      this.drawPlaces(places.places);
      const named = this.kind === 'folder' ? this.dialog.folder : null;
      if (!await this.showFirst([await chosenFolder(this.memory), named])) await this.show(places.start);
      if (this.kind === 'save') {
        this.field.focus();
        const dot = this.field.value.lastIndexOf('.');
        this.field.setSelectionRange(0, dot > 0 ? dot : this.field.value.length);
      } else {
        this.list.focus();
      }
    }

    // The first of `folders` that is given and lists; false when none does.
    async showFirst(folders) {
      for (const folder of folders) {
        if (folder && await this.show(folder)) return true;
      }
      return false;
    }

    ask(cmd, args) {
      return invoke(cmd, { id: this.dialog.id, ...args });
    }

    drawPlaces(places) {
      this.placeButtons = places.map((place) => {
        const label = place.kind === 'drive' ? place.label : this.words[place.kind];
        const go = element('button', { type: 'button', title: place.path },
          icon(place.kind), element('span', { textContent: label }));
        go.dataset.path = place.path;
        go.addEventListener('click', () => this.show(place.path));
        return go;
      });
      this.placesNav.replaceChildren(...this.placeButtons);
    }

    // Lists `folder` and shows it; false (and the error said) when it does not read.
    async show(folder) {
      const asked = ++this.listed;
      // Said only when the folder is slow to answer, so a quick one does not flicker.
      const slow = setTimeout(() => this.list.replaceChildren(
        element('p', { className: 'stato', textContent: this.words.loading })), 200);
      let listing;
      try {
        listing = await this.ask('__dialog_list', { path: folder, hidden: this.hidden.checked });
      } catch (code) {
        clearTimeout(slow);
        if (asked !== this.listed) return false;
        this.tell(this.words[code] ? this.say(code, folder) : this.say('unreadable', folder));
        this.drawRows();
        return false;
      }
      clearTimeout(slow);
      if (asked !== this.listed) return false;
      this.folder = listing.path;
      this.box.dataset.cartella = listing.path;
      this.tell('');
      this.whereText.textContent = listing.path;
      this.where.title = listing.path;
      this.list.setAttribute('aria-label', listing.path);
      for (const go of this.placeButtons) go.classList.toggle('qui', go.dataset.path === listing.path);
      this.entries = listing.entries.filter((entry) => this.fits(entry)).sort((a, b) =>
        (a.kind === b.kind ? 0 : a.kind === 'folder' ? -1 : 1)
        || a.name.localeCompare(b.name, this.lang, { numeric: true, sensitivity: 'base' }));
      if (this.kind === 'folder') this.field.value = listing.path;
      this.drawRows();
      this.refreshButtons();
      return true;
    }

    fits(entry) {
      if (entry.kind === 'folder') return true;
      if (entry.kind !== 'file' || this.kind === 'folder') return false;
      const filter = this.dialog.filter;
      if (!filter) return true;
      const dot = entry.name.lastIndexOf('.');
      return dot > 0 && filter.extensions.includes(entry.name.slice(dot + 1).toLowerCase());
    }

    drawRows() {
      const w = this.words;
      const sizes = new Intl.NumberFormat(this.lang, { maximumFractionDigits: 1 });
      const dates = new Intl.DateTimeFormat(this.lang, { dateStyle: 'short', timeStyle: 'short' });
      const head = element('div', { className: 'riga testata' },
        element('span', { textContent: w.name }), element('span', { textContent: w.size }),
        element('span', { textContent: w.modified }));
      head.setAttribute('aria-hidden', 'true');
      this.selected = -1;
      this.list.removeAttribute('aria-activedescendant');
      this.rows = (this.entries || []).map((entry, index) => {
        const row = element('div', { className: `riga ${entry.kind === 'folder' ? 'cartella' : 'file'}`,
          id: `scelta-voce-${index}` },
          element('span', {}, icon(entry.kind), element('span', { textContent: entry.name })),
          element('span', { className: 'tenue', textContent: entry.size === null ? '' : byteText(entry.size, sizes) }),
          element('span', { className: 'tenue', textContent: entry.modified === null ? '' : dates.format(entry.modified) }));
        row.setAttribute('role', 'option');
        row.setAttribute('aria-selected', 'false');
        row.addEventListener('click', () => this.select(index));
        row.addEventListener('dblclick', () => this.activate(index));
        return row;
      });
      const empty = this.rows.length === 0 && this.error.textContent === ''
        ? [element('p', { className: 'stato', textContent: w.empty })] : [];
      this.list.replaceChildren(head, ...this.rows, ...empty);
      this.list.scrollTop = 0;
    }

    select(index) {
      if (index < 0 || index >= this.rows.length) return;
      if (this.selected >= 0) this.rows[this.selected].setAttribute('aria-selected', 'false');
      this.selected = index;
      const row = this.rows[index];
      row.setAttribute('aria-selected', 'true');
      this.list.setAttribute('aria-activedescendant', row.id);
      row.scrollIntoView({ block: 'nearest' });
      const entry = this.entries[index];
      if (this.kind === 'folder') {
        this.field.value = entry.kind === 'folder' ? joined(this.folder, entry.name) : this.folder;
      } else if (entry.kind === 'file') {
        this.field.value = entry.name;
      }
      this.refreshButtons();
    }

    activate(index) {
      const entry = this.entries[index];
      if (!entry) return;
      if (entry.kind === 'folder') {
        this.show(joined(this.folder, entry.name)).then(() => this.list.focus());
        return;
      }
      this.field.value = entry.name;
      this.confirm();
    }

    goUp() {
      const parent = parentOf(this.folder);
      if (parent) this.show(parent);
    }

    tell(text) {
      this.error.textContent = text;
    }

    refreshButtons() {
      this.okButton.disabled = this.kind !== 'folder' && this.field.value.trim() === '';
    }

    // The typed or picked path: a folder of a file dialog is gone into, and so is one of a folder
    // dialog reached by Enter; anything else is checked against its folder's listing before it
    // is answered.
    async confirm({ byEnter = false } = {}) {
      if (this.checking) return;
      this.checking = true;
      try {
        await this.check(byEnter);
      } finally {
        this.checking = false;
      }
    }

    // A folder dialog chooses by its button, or by Enter on the folder it shows.
    async check(byEnter) {
      const typed = this.field.value.trim();
      if (typed === '' && this.kind !== 'folder') return;
      const fromHome = typed === '~' || typed.startsWith('~/');
      const relative = fromHome ? typed.slice(1).replace(/^\/+/, '') : typed;
      const target = normalPath(relative || '.', fromHome ? this.home : this.folder);
      const chooses = this.kind === 'folder' && !(byEnter && target !== this.folder);
      const parent = parentOf(target);
      if (parent === null) {
        if (chooses) this.finish(target);
        else this.show(target);
        return;
      }
      let listing;
      try {
        listing = await this.ask('__dialog_list', { path: parent, hidden: true });
      } catch (code) {
        this.tell(this.words[code] ? this.say(code, parent) : this.say('unreadable', parent));
        return;
      }
      const found = listing.entries.find((entry) => entry.name === nameOf(target));
      if (found?.kind === 'folder') {
        if (chooses) {
          this.finish(target);
        } else {
          this.field.value = this.kind === 'save' ? this.dialog.name || '' : '';
          await this.show(target);
          this.field.focus();
        }
      } else if (this.kind === 'folder') {
        // A name not there yet is the folder the flow will make.
        if (found) this.tell(this.say('not-a-folder', target));
        else this.finish(target);
      } else if (!found) {
        if (this.kind === 'save') this.finish(target);
        else this.tell(this.say('noFile', target));
      } else if (this.kind === 'open' || await this.replaceAsked(nameOf(target))) {
        this.finish(target);
      }
    }

    // Whether the user lets a save replace the file `name`.
    replaceAsked(name) {
      this.questionText.textContent = `${this.say('exists', name)} ${this.words.replaceAsk}`;
      this.question.hidden = false;
      this.keepButton.focus();
      return new Promise((resolve) => {
        const answer = (replace) => {
          this.question.hidden = true;
          this.answerQuestion = null;
          this.keepButton.onclick = null;
          this.replaceButton.onclick = null;
          if (!replace) this.field.focus();
          resolve(replace);
        };
        this.answerQuestion = answer;
        this.keepButton.onclick = () => answer(false);
        this.replaceButton.onclick = () => answer(true);
      });
    }

    finish(path) {
      if (this.closed) return;
      if (path !== null) {
        keepChosenFolder(this.memory, this.kind === 'folder' ? path : parentOf(path)).catch(ignore);
      }
      invoke(`__${this.kind}_dialog_reply`, { id: this.dialog.id, path }).catch(ignore);
      this.close();
    }

    close() {
      if (this.closed) return;
      this.closed = true;
      window.removeEventListener('keydown', this.keys, true);
      this.layer.remove();
      if (this.before && this.before.isConnected) this.before.focus?.();
      this.done();
    }

    // Every key while the chooser is open is its own: the page underneath hears none.
    onKey(event) {
      event.stopPropagation();
      const focused = shadow.activeElement;
      if (event.key === 'Tab') {
        this.keepFocusInside(event, this.answerQuestion ? this.question : this.box);
        return;
      }
      if (this.answerQuestion) {
        if (event.key === 'Escape') {
          event.preventDefault();
          this.answerQuestion(false);
        }
        return;
      }
      if (event.key === 'Escape') {
        event.preventDefault();
        this.finish(null);
      } else if (event.key === 'ArrowUp' && event.altKey) {
        event.preventDefault();
        this.goUp();
      } else if (focused === this.list) {
        this.listKey(event);
      } else if (event.key === 'Enter' && focused === this.field) {
        event.preventDefault();
        this.confirm({ byEnter: true });
      }
    }

    listKey(event) {
      const last = this.rows.length - 1;
      const page = Math.max(1, Math.floor(this.list.clientHeight / 28) - 1);
      const moves = {
        ArrowDown: this.selected + 1, ArrowUp: Math.max(0, this.selected - 1), Home: 0, End: last,
        PageDown: this.selected + page, PageUp: this.selected - page,
      };
      if (event.key in moves) {
        event.preventDefault();
        this.select(Math.min(last, Math.max(0, moves[event.key])));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        if (this.selected >= 0) this.activate(this.selected);
        else this.confirm();
      } else if (event.key === 'Backspace') {
        event.preventDefault();
        this.goUp();
      }
    }

    keepFocusInside(event, area) {
      const stops = [...area.querySelectorAll('button, input, [tabindex="0"]')]
        .filter((stop) => !stop.disabled && stop.getClientRects().length > 0
          && !stop.closest('[hidden]'));
      if (stops.length === 0) return;
      const at = stops.indexOf(shadow.activeElement);
      const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1)
        : (at < 0 || at === stops.length - 1 ? 0 : at + 1);
      event.preventDefault();
      stops[next].focus();
    }
  }

  function byteText(bytes, format) {
    const units = ['B', 'kB', 'MB', 'GB', 'TB'];
    let unit = 0;
    let value = bytes;
    while (value >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    return `${format.format(value)} ${units[unit]}`;
  }

  const waiting = [];
  let chooserOpen = false;
  let chooserStyled = false;
  function nextChooser() {
    if (chooserOpen || waiting.length === 0) return;
    if (!chooserStyled) {
      shadow.append(element('style', { textContent: CHOOSER_STYLE }));
      chooserStyled = true;
    }
    chooserOpen = true;
    const [kind, dialog] = waiting.shift();
    new Chooser(kind, dialog, () => {
      chooserOpen = false;
      nextChooser();
    }).open();
  }
  for (const kind of ['save', 'open', 'folder']) {
    listen(`__${kind}_dialog`, (dialog) => {
      waiting.push([kind, dialog]);
      nextChooser();
    });
  }

  listen('__window', ({ label, visible }) => {
    if (label === 'main') host.dataset.finestra = visible ? 'visibile' : 'nascosta';
  });
})();
