// The desktop framework's file chooser, answered as a person types a path: the path written into
// its field and confirmed (a save over an existing file is let through when `replace` is true),
// or "Annulla" for null.

// The chooser on the page, once it shows a folder.
export const chooser = (page) => page.locator('velmora-desktop section[role="dialog"][data-cartella]');

// The dialog's title and filter as a one-line message: "Salva la recovery key (File di testo:
// txt)", or the title alone.
export async function chooserMessage(page) {
  const dialog = chooser(page);
  const title = await dialog.locator('h2').textContent();
  const filter = (await dialog.locator('.filtro').textContent()).match(/^(.*) \((.*)\)$/);
  if (!filter) return title;
  return `${title} (${filter[1]}: ${filter[2].replaceAll('*.', '')})`;
}

export async function answerChooser(page, path, { replace = false } = {}) {
  const dialog = chooser(page);
  await dialog.waitFor();
  if (path === null) {
    await dialog.locator('#scelta-annulla').click();
  } else {
    await dialog.locator('#scelta-nome').fill(path);
    await dialog.locator('#scelta-ok').click();
    if (replace) await dialog.locator('#scelta-sostituisci').click();
  }
  await page.locator('velmora-desktop section[role="dialog"]').waitFor({ state: 'detached' });
}

// From now on every chooser the page opens is answered with what `answer(message)` gives when
// it shows (a path, or null), until the page closes.
export function answerEveryChooser(page, answer) {
  (async () => {
    for (;;) {
      await chooser(page).waitFor({ timeout: 0 });
      await answerChooser(page, answer(await chooserMessage(page)));
    }
  })().catch(() => {});
}
