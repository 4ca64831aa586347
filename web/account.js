// Zemrix Remote: what the viewer page remembers about its visitor in this browser.
//
// For now that is the display name used last and the agent addresses typed on this
// computer (newest first, at most five). Passwords are never stored. Signing in to an
// account at the directory server belongs to connections by Zemrix ID and is not here yet.
(function (root) {
  'use strict';

  var KLJUC_IME = 'zemrix.ime';
  var KLJUC_ADRESE = 'zemrix.adrese';
  var NAJVISE_ADRESA = 5;
  var NAJDUZE_IME = 64;

  function citaj(kljuc) {
    try {
      return root.localStorage ? root.localStorage.getItem(kljuc) : null;
    } catch (e) {
      return null; // storage switched off or a file:// page
    }
  }

  function pisi(kljuc, vrijednost) {
    try {
      if (root.localStorage) root.localStorage.setItem(kljuc, vrijednost);
      return true;
    } catch (e) {
      return false;
    }
  }

  function ime() {
    var zapamceno = citaj(KLJUC_IME);
    return typeof zapamceno === 'string' ? zapamceno.slice(0, NAJDUZE_IME) : '';
  }

  function zapamtiIme(novo) {
    var cisto = String(novo == null ? '' : novo).trim().slice(0, NAJDUZE_IME);
    return pisi(KLJUC_IME, cisto);
  }

  function adrese() {
    try {
      var lista = JSON.parse(citaj(KLJUC_ADRESE) || '[]');
      return Array.isArray(lista)
        ? lista.filter(function (a) { return typeof a === 'string' && a; }).slice(0, NAJVISE_ADRESA)
        : [];
    } catch (e) {
      return [];
    }
  }

  function zapamtiAdresu(adresa) {
    var cista = String(adresa == null ? '' : adresa).trim();
    if (!cista) return false;
    var lista = adrese().filter(function (a) { return a !== cista; });
    lista.unshift(cista);
    return pisi(KLJUC_ADRESE, JSON.stringify(lista.slice(0, NAJVISE_ADRESA)));
  }

  root.ZemrixNalog = {
    ime: ime,
    zapamtiIme: zapamtiIme,
    adrese: adrese,
    zapamtiAdresu: zapamtiAdresu,
  };
})(typeof window !== 'undefined' ? window : globalThis);
