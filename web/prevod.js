// Zemrix Remote: translation machinery of the viewer page.
//
// Prevod.t(key, ...args) gives the text of a key in the chosen language, with each "{}"
// filled by the next argument; a key missing in English falls back to Montenegrin, and a
// key missing everywhere shows as itself. Prevod.tn(key, n, ...args) picks the plural
// form for the number n: key + ".one", ".few" or ".many" (Montenegrin uses all three,
// English one/many), and fills its slots with args.
// The language is "me" (default) or "en": the page's `lang` query parameter, else the
// choice stored in this browser, else "me". Dictionaries come from prevod-app.js through
// Prevod.dodaj. Elements marked with data-t (text), data-t-title, data-t-placeholder or
// data-t-aria-label get their texts from Prevod.primijeni(root).
(function (root) {
  'use strict';

  var KLJUC_MEMORIJE = 'zemrix.jezik';
  var JEZICI = ['me', 'en'];
  var recnici = { me: {}, en: {} };
  var slusaoci = [];

  function procitajMemoriju() {
    try {
      return root.localStorage ? root.localStorage.getItem(KLJUC_MEMORIJE) : null;
    } catch (e) {
      return null; // storage switched off or a file:// page
    }
  }

  function zapamti(jezik) {
    try {
      if (root.localStorage) root.localStorage.setItem(KLJUC_MEMORIJE, jezik);
    } catch (e) {
      // Not remembering the choice is no reason to refuse it.
    }
  }

  function izUpita() {
    try {
      var upit = new URLSearchParams((root.location && root.location.search) || '');
      return upit.get('lang');
    } catch (e) {
      return null;
    }
  }

  function ispravan(jezik) {
    return typeof jezik === 'string' && JEZICI.indexOf(jezik.trim().toLowerCase()) >= 0;
  }

  // The query's language, else the one stored in this browser (read only then), else "me".
  function pocetni(upitni) {
    if (ispravan(upitni)) return upitni.trim().toLowerCase();
    var zapamceni = procitajMemoriju();
    return ispravan(zapamceni) ? zapamceni.trim().toLowerCase() : 'me';
  }

  var izUpitaJezik = izUpita();
  var tekuci = pocetni(izUpitaJezik);
  if (ispravan(izUpitaJezik)) zapamti(tekuci);

  function popuni(tekst, args) {
    var i = 0;
    return String(tekst).replace(/\{\}/g, function () {
      return i < args.length ? String(args[i++]) : '{}';
    });
  }

  function sirovo(kljuc) {
    var tekst = recnici[tekuci][kljuc];
    if (tekst === undefined) tekst = recnici.me[kljuc];
    return tekst;
  }

  function t(kljuc) {
    var args = Array.prototype.slice.call(arguments, 1);
    var tekst = sirovo(kljuc);
    return tekst === undefined ? String(kljuc) : popuni(tekst, args);
  }

  function oblik(n) {
    var broj = Math.abs(Math.trunc(Number(n) || 0));
    if (tekuci === 'en') return broj === 1 ? 'one' : 'many';
    var jedinice = broj % 10;
    var desetice = broj % 100;
    if (jedinice === 1 && desetice !== 11) return 'one';
    if (jedinice >= 2 && jedinice <= 4 && (desetice < 12 || desetice > 14)) return 'few';
    return 'many';
  }

  function tn(kljuc, n) {
    var args = Array.prototype.slice.call(arguments, 2);
    var forma = kljuc + '.' + oblik(n);
    if (sirovo(forma) === undefined) forma = kljuc + '.many';
    return t.apply(null, [forma].concat(args));
  }

  function postavi(jezik) {
    if (!ispravan(jezik)) return false;
    var novi = jezik.trim().toLowerCase();
    zapamti(novi);
    if (novi === tekuci) return true;
    tekuci = novi;
    slusaoci.slice().forEach(function (slusalac) {
      try {
        slusalac(tekuci);
      } catch (e) {
        if (root.console) root.console.error('[prevod]', e);
      }
    });
    return true;
  }

  function dodaj(novi) {
    JEZICI.forEach(function (jezik) {
      var izvor = novi && novi[jezik];
      if (!izvor) return;
      Object.keys(izvor).forEach(function (kljuc) {
        recnici[jezik][kljuc] = izvor[kljuc];
      });
    });
  }

  var ATRIBUTI = [
    ['data-t-title', 'title'],
    ['data-t-placeholder', 'placeholder'],
    ['data-t-aria-label', 'aria-label'],
  ];

  // Texts are always set as text, never as markup.
  function primijeni(koren) {
    var pocetak = koren || root.document;
    if (!pocetak || !pocetak.querySelectorAll) return;
    pocetak.querySelectorAll('[data-t]').forEach(function (element) {
      element.textContent = t(element.getAttribute('data-t'));
    });
    ATRIBUTI.forEach(function (par) {
      pocetak.querySelectorAll('[' + par[0] + ']').forEach(function (element) {
        element.setAttribute(par[1], t(element.getAttribute(par[0])));
      });
    });
    if (root.document && root.document.documentElement) {
      root.document.documentElement.lang = tekuci === 'en' ? 'en' : 'sr-Latn-ME';
    }
  }

  function naPromjenu(slusalac) {
    slusaoci.push(slusalac);
    return function () {
      var i = slusaoci.indexOf(slusalac);
      if (i >= 0) slusaoci.splice(i, 1);
    };
  }

  root.Prevod = {
    t: t,
    tn: tn,
    jezik: function () { return tekuci; },
    postavi: postavi,
    dodaj: dodaj,
    primijeni: primijeni,
    naPromjenu: naPromjenu,
  };
})(typeof window !== 'undefined' ? window : globalThis);
