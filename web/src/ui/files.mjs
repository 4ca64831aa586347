// The files panel: the visitor's files to the host (picker and drag-and-drop, a queue
// with progress and cancel, "paste on the host") and the files the host copied (offer,
// download, check, save).

import { byId, el, t, tn, tr, show, formatBytes } from './dom.mjs';
import { icon } from './icons.mjs';
import { toast } from './toast.mjs';
import { FileSendQueue, HostFileReceiver, SEND_REPLY_TYPES, isFinal } from '../core/files.mjs';
import { msg } from '../core/protocol.mjs';

export class FilesPanel {
  // platform: see platform.mjs (saveFile).
  constructor(session, panels, platform) {
    this._session = session;
    this._panels = panels;
    this.queue = new FileSendQueue(session);
    this.receiver = new HostFileReceiver(session, platform.saveFile);
    this._sendRows = new Map();
    this._receiveRows = new Map();
    this._dragDepth = 0;

    session.on('file', (message) => this._agentMessage(message));
    session.on('chunk', (bytes) => this.receiver.onChunk(bytes));
    this.queue.on('changed', (item) => this._renderSend(item));
    this.receiver.on('offer', (offer) => this._renderOffer(offer));
    this.receiver.on('changed', (item) => this._renderReceive(item));
    this.receiver.on('batch', () => this._renderOffer(this.receiver.offer));
    this.receiver.on('saved', (item) => toast(t('files.saved', item.name), { kind: 'ok', iconName: 'download' }));

    const picker = byId('file-picker');
    byId('drop-zone').addEventListener('click', () => picker.click());
    byId('drop-zone').addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        picker.click();
      }
    });
    picker.addEventListener('change', () => {
      this.send([...picker.files]);
      picker.value = '';
    });
    byId('button-paste-files').addEventListener('click', () => this._session.sendJson(msg.pasteFilesOnHost()));
    byId('button-clear-sent').addEventListener('click', () => this.queue.clearFinished());
    byId('button-download').addEventListener('click', () => this.receiver.request());
    this._wireDrop(byId('viewer'));
  }

  send(files) {
    if (!files.length) return;
    if (!this._session.isActive || !this._session.grants.files) {
      toast(t('files.off'), { kind: 'bad' });
      return;
    }
    this.queue.add(files);
    if (!this._panels.isOpen('files')) this._panels.open('files');
  }

  // A new visit: lists start empty.
  reset() {
    this.queue.abortAll({ key: 'file.error.interrupted', args: [] });
    this.queue.items = [];
    this.receiver.abortAll();
    this.receiver.offer = [];
    this._sendRows.clear();
    this._receiveRows.clear();
    byId('send-list').replaceChildren();
    byId('receive-list').replaceChildren();
    this._renderOffer([]);
  }

  // The visit ended or the files feature was switched off.
  stopAll(reasonKey) {
    this.queue.abortAll({ key: reasonKey, args: [] });
    this.receiver.abortAll();
  }

  // The features changed.
  update(info) {
    const files = this._session.grants.files;
    const paste = files && this._session.grants.clipboard;
    show(byId('files-off'), !files);
    byId('drop-zone').classList.toggle('disabled', !files);
    byId('button-paste-files').disabled = !paste;
    byId('button-paste-files').title = paste ? '' : t('files.paste_needs');
    byId('files-inbox').textContent = info && info.inbox ? t('files.inbox', info.inbox) : '';
    this._renderOffer(this.receiver.offer);
  }

  _agentMessage(message) {
    if (SEND_REPLY_TYPES.includes(message.type)) {
      this.queue.onAgentMessage(message);
      return;
    }
    if (message.type === 'ostava_fajlovi_spremni') {
      const count = Number.isInteger(message.broj) ? message.broj : 0;
      if (count > 0) toast(tn('files.pasted', count, count), { kind: 'ok', iconName: 'paste' });
      else toast(t('files.paste_none'), { kind: 'bad' });
      return;
    }
    this.receiver.onAgentMessage(message);
    if (message.type === 'ostava_fajlovi' && this.receiver.offer.length && !this._panels.isOpen('files')) {
      const count = this.receiver.offer.length;
      toast(tn('files.offer_toast', count, count), {
        iconName: 'download', durationMs: 8000,
        action: { label: t('files.show'), run: () => this._panels.open('files') },
      });
    }
  }

  _renderSend(item) {
    if (!item) {
      for (const [id, row] of this._sendRows) {
        if (!this.queue.items.some((entry) => entry.id === id)) {
          row.node.remove();
          this._sendRows.delete(id);
        }
      }
      this._showBadge();
      return;
    }
    let row = this._sendRows.get(item.id);
    if (!row) {
      row = transferRow(item.name, () => this.queue.cancel(item.id));
      this._sendRows.set(item.id, row);
      byId('send-list').append(row.node);
    }
    updateRow(row, item.state, sendStatus(item), item.size ? item.done / item.size : 0,
      ['queued', 'hashing', 'announcing', 'sending'].includes(item.state));
    this._showBadge();
  }

  _renderReceive(item) {
    let row = this._receiveRows.get(item);
    if (!row) {
      row = transferRow(item.name, null);
      this._receiveRows.set(item, row);
      byId('receive-list').append(row.node);
    }
    const state = item.state === 'saved' ? 'done' : item.state;
    updateRow(row, state, receiveStatus(item), item.size > 0 ? item.received / item.size : 0, false);
  }

  _renderOffer(offer) {
    const files = this._session.grants.files;
    show(byId('offer'), offer.length > 0 && files);
    show(byId('offer-empty'), offer.length === 0 || !files);
    if (!offer.length) return;
    const total = offer.reduce((sum, file) => sum + file.size, 0);
    byId('offer-text').textContent = tn('files.offer', offer.length, offer.length, formatBytes(total));
    byId('offer-list').replaceChildren(...offer.slice(0, 6).map((file) =>
      el('li', {}, el('span', { text: file.name }), el('span', { text: formatBytes(file.size) }))));
    if (offer.length > 6) byId('offer-list').append(el('li', { text: t('files.and_more', offer.length - 6) }));
    byId('button-download').disabled = this.receiver.busy;
  }

  _showBadge() {
    const active = this.queue.items.filter((item) => !isFinal(item.state)).length;
    const badge = byId('badge-files');
    badge.textContent = String(active);
    show(badge, active > 0);
  }

  _wireDrop(target) {
    const overlay = byId('drop-overlay');
    const hasFiles = (event) => [...(event.dataTransfer?.types ?? [])].includes('Files');
    target.addEventListener('dragenter', (event) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      this._dragDepth++;
      byId('drop-overlay-text').textContent = this._session.grants.files
        ? t('files.drop_on', this._session.info.hostname || t('host.generic')) : t('files.off');
      show(overlay, true);
    });
    target.addEventListener('dragover', (event) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = this._session.grants.files ? 'copy' : 'none';
    });
    target.addEventListener('dragleave', () => {
      this._dragDepth = Math.max(0, this._dragDepth - 1);
      if (this._dragDepth === 0) show(overlay, false);
    });
    target.addEventListener('drop', (event) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      this._dragDepth = 0;
      show(overlay, false);
      this.send([...event.dataTransfer.files]);
    });
  }
}

function transferRow(name, cancel) {
  const fill = el('span');
  const status = el('span', { class: 'transfer-status' });
  const cancelButton = cancel ? el('button', {
    type: 'button', class: 'button-icon-plain', title: t('files.cancel'), onclick: cancel,
  }, icon('close')) : null;
  const iconBox = el('span', { class: 'transfer-icon' }, icon('file'));
  const node = el('li', { class: 'transfer' },
    iconBox, el('span', { class: 'transfer-name', text: name, title: name }),
    cancelButton ?? el('span'), status, el('div', { class: 'transfer-bar' }, fill));
  return { node, fill, status, cancelButton, iconBox, lastState: null };
}

function updateRow(row, state, statusText, fraction, cancellable) {
  row.node.className = `transfer ${state}`;
  row.status.textContent = statusText;
  row.fill.style.width = `${Math.round(Math.min(1, Math.max(0, fraction)) * 100)}%`;
  if (row.cancelButton) row.cancelButton.hidden = !cancellable;
  if (row.lastState !== state) {
    row.lastState = state;
    const name = state === 'done' ? 'check' : state === 'failed' ? 'alert' : 'file';
    row.iconBox.replaceChildren(icon(name));
  }
}

function sendStatus(item) {
  const percent = item.size ? Math.floor((item.done / item.size) * 100) : 100;
  switch (item.state) {
    case 'queued': return t('files.state.queued', formatBytes(item.size));
    case 'hashing': return t('files.state.hashing', percent);
    case 'announcing': return t('files.state.announcing');
    case 'sending': return t('files.state.sending', formatBytes(item.done), formatBytes(item.size));
    case 'finishing': return t('files.state.finishing');
    case 'done': return item.storedName && item.storedName !== item.name
      ? t('files.state.done_as', item.storedName) : t('files.state.done');
    case 'cancelled': return t('files.state.cancelled');
    default: return item.error ? tr(item.error) : t('file.error.read');
  }
}

function receiveStatus(item) {
  switch (item.state) {
    case 'receiving': return t('files.state.receiving', formatBytes(item.received), formatBytes(item.size));
    case 'checking': return t('files.state.checking');
    case 'saved': return t('files.state.saved');
    default: return item.error ? tr(item.error) : t('hostfile.error.unreadable');
  }
}
