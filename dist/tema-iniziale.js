'use strict';
// Before the first paint: the light palette when the stored choice asks for it. The page starts
// dark otherwise, and the start sequence applies the configured choice moments later.
(() => {
  let tema = '';
  try {
    tema = localStorage.getItem('tema') || '';
  } catch {
    return;
  }
  if (tema === '') tema = 'scuro';
  if (tema === 'sistema') {
    tema = matchMedia('(prefers-color-scheme: light)').matches ? 'chiaro' : 'scuro';
  }
  if (tema === 'chiaro') document.documentElement.dataset.tema = 'chiaro';
})();
