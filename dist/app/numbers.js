// Numbers, sizes and durations

export const localeUtente = () => (_lingua === 'en' ? 'en-US' : 'it-IT');

export const numLoc = (v) => Number(v).toLocaleString(localeUtente(), { useGrouping: 'always' });

const UNITA_BYTE = [['B', 0], ['KB', 1], ['MB', 1], ['GB', 2], ['TB', 2]];

// The unit is chosen after rounding, so 1048575 B reads 1,0 MB rather than 1.024,0 KB.
export function fmt(b) {
  const byte = Number(b) || 0;
  for (let passo = 0; passo < UNITA_BYTE.length; passo++) {
    const [unita, decimali] = UNITA_BYTE[passo];
    const scala = 10 ** decimali;
    const valore = Math.round((byte / 1024 ** passo) * scala) / scala;
    if (valore < 1024 || passo === UNITA_BYTE.length - 1) {
      const cifre = valore.toLocaleString(localeUtente(),
        { minimumFractionDigits: decimali, maximumFractionDigits: decimali, useGrouping: 'always' });
      return `${cifre} ${unita}`;
    }
  }
  return '';
}

export function fmtDurata(secondi) {
  const s = Math.max(0, Math.floor(secondi));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

const ENTITA_HTML = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

const escapeHtml = (testo) => String(testo).replace(/[&<>"']/g, (c) => ENTITA_HTML[c]);
