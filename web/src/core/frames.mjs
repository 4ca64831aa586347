// The screen's frame pipeline: JPEG frames are decoded asynchronously (createImageBitmap
// decodes off the main thread) and the newest decoded frame is drawn. Decodes may finish
// out of order, so each frame carries a sequence number and a result older than what is
// already on the screen is thrown away. While the decoders are busy only the newest
// waiting frame is kept, so a slow page skips frames instead of building a backlog.

export const MAX_PARALLEL_DECODES = 2;

export class FrameQueue {
  // decode(bytes) -> Promise of an image with close(); draw(image) puts it on the screen
  // (the queue closes every image it does not hand to draw); onDropped() counts skips.
  constructor({ decode, draw, onDropped = () => {}, onDecodeError = () => {} }) {
    this._decode = decode;
    this._draw = draw;
    this._onDropped = onDropped;
    this._onDecodeError = onDecodeError;
    this._nextSeq = 1;
    this._drawnSeq = 0;
    this._running = 0;
    this._waiting = null;
    this._closed = false;
  }

  push(bytes) {
    if (this._closed) return;
    const frame = { seq: this._nextSeq++, bytes };
    if (this._running < MAX_PARALLEL_DECODES) {
      this._start(frame);
      return;
    }
    if (this._waiting) this._onDropped();
    this._waiting = frame;
  }

  // Stops drawing; results still on their way are closed when they arrive.
  close() {
    this._closed = true;
    this._waiting = null;
  }

  get drawnSeq() {
    return this._drawnSeq;
  }

  async _start(frame) {
    this._running++;
    let image = null;
    try {
      image = await this._decode(frame.bytes);
    } catch (error) {
      this._onDecodeError(error);
    }
    this._running--;
    if (image) this._finish(frame.seq, image);
    if (this._waiting && !this._closed) {
      const next = this._waiting;
      this._waiting = null;
      this._start(next);
    }
  }

  _finish(seq, image) {
    if (this._closed || seq <= this._drawnSeq) {
      if (!this._closed) this._onDropped();
      image.close?.();
      return;
    }
    this._drawnSeq = seq;
    this._draw(image);
  }
}

// Decodes one JPEG in the browser.
export function decodeJpeg(bytes) {
  return createImageBitmap(new Blob([bytes], { type: 'image/jpeg' }));
}

// Frames drawn per second over the last two seconds.
export class FrameRate {
  constructor(windowMs = 2000) {
    this._windowMs = windowMs;
    this._times = [];
  }

  tick(now) {
    this._times.push(now);
    this._trim(now);
  }

  perSecond(now) {
    this._trim(now);
    return Math.round((this._times.length * 1000) / this._windowMs);
  }

  _trim(now) {
    while (this._times.length && this._times[0] <= now - this._windowMs) this._times.shift();
  }
}
