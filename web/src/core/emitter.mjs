// A small event emitter: core objects report to the page's wiring through it and never
// touch the page themselves.
export class Emitter {
  constructor() {
    this._handlers = new Map();
  }

  on(event, handler) {
    if (!this._handlers.has(event)) this._handlers.set(event, new Set());
    this._handlers.get(event).add(handler);
    return () => this._handlers.get(event)?.delete(handler);
  }

  emit(event, ...args) {
    for (const handler of [...(this._handlers.get(event) ?? [])]) {
      try {
        handler(...args);
      } catch (error) {
        // One failing listener must not stop the others or the session.
        console.error('[zemrix]', event, error);
      }
    }
  }
}
