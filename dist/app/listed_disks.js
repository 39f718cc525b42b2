// The disk list as the panels below it reach it: its reload and the names of its disks.

export let diskNames = [];

let caricaElenco = null;

// The list's reload, for the panels that change a disk: the list, which draws every panel's
// actions on its cards, hands its loader over when the page starts.
export function loadDisks(silent = false) {
  return caricaElenco(silent);
}

export function affidaCaricamentoDischi(carica) {
  caricaElenco = carica;
}

// The names of the listed disks, which a new disk's name must not repeat.
export function ricordaDischi(dischi) {
  diskNames = dischi.map((disk) => disk.name.trim().toLowerCase());
}
