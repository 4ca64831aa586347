// What the page needs from the computer it runs on: the clipboard and a place for
// received files. In a browser that is the async Clipboard API and downloads; inside the
// program's own desktop window a platform built on its page bridge can take this one's
// place, and nothing else in the page changes.
//
//   writeClipboard(text) -> Promise<bool>   true when the text is on the clipboard
//   readClipboard       -> null, or () -> Promise<string> (rejects when refused)
//   saveFile({ name, size }) -> sink { write(bytes), finish(), abort() }, each may return
//                              a promise; finish() is called only for a checked file

import { el } from './dom.mjs';

// Received bytes are folded into Blobs every so often: the browser may keep large Blobs
// on disk, while an array of small pieces stays in memory.
const DOWNLOAD_FOLD_BYTES = 16 * 1024 * 1024;

export function browserPlatform() {
  const clipboard = navigator.clipboard;
  return {
    async writeClipboard(text) {
      if (!clipboard || !clipboard.writeText || !document.hasFocus()) return false;
      try {
        await clipboard.writeText(text);
        return true;
      } catch {
        return false;
      }
    },
    readClipboard: clipboard && clipboard.readText ? () => clipboard.readText() : null,
    saveFile: ({ name }) => downloadSink(name),
  };
}

function downloadSink(name) {
  let blobs = [];
  let pieces = [];
  let pieceBytes = 0;
  return {
    write(bytes) {
      pieces.push(bytes);
      pieceBytes += bytes.length;
      if (pieceBytes >= DOWNLOAD_FOLD_BYTES) {
        blobs.push(new Blob(pieces));
        pieces = [];
        pieceBytes = 0;
      }
    },
    finish() {
      const blob = new Blob([...blobs, ...pieces], { type: 'application/octet-stream' });
      blobs = [];
      pieces = [];
      const url = URL.createObjectURL(blob);
      const link = el('a', { href: url, download: name, hidden: true });
      document.body.append(link);
      link.click();
      link.remove();
      // The download has started by then; the URL only has to outlive that.
      setTimeout(() => URL.revokeObjectURL(url), 60000);
    },
    abort() {
      blobs = [];
      pieces = [];
    },
  };
}
