// A stand-in for the agent's HTTP surface on a loopback port: serves the page and its
// scripts like the agent does, answers /api/info, and hands each /ws/session connection to
// the test, which plays the agent's part message by message.

import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { WebSocketServer } from 'ws';

const WEB = new URL('../../../web/', import.meta.url).pathname;
const FILES = {
  '/': ['viewer.html', 'text/html; charset=utf-8'],
  '/prevod.js': ['prevod.js', 'text/javascript'],
  '/prevod-app.js': ['prevod-app.js', 'text/javascript'],
  '/account.js': ['account.js', 'text/javascript'],
};

export class FakeAgent {
  static async start({ info = {} } = {}) {
    const agent = new FakeAgent(info);
    await new Promise((resolve) => agent._http.listen(0, '127.0.0.1', resolve));
    agent.port = agent._http.address().port;
    agent.url = `http://127.0.0.1:${agent.port}/`;
    return agent;
  }

  constructor(info) {
    this.info = {
      app: 'zemrix-agent', version: '3.1.19', hostname: 'KANCELARIJA', agentId: '123456789',
      inputEnabled: true, unattended: false, busy: false, ...info,
    };
    this._sessions = [];
    this._waiters = [];
    this._http = createServer((request, response) => this._serve(request, response));
    this._wss = new WebSocketServer({ noServer: true });
    this._http.on('upgrade', (request, socket, head) => {
      if (!request.url.startsWith('/ws/session')) {
        socket.destroy();
        return;
      }
      this._wss.handleUpgrade(request, socket, head, (ws) => this._accept(ws, request));
    });
  }

  _serve(request, response) {
    const path = request.url.split('?')[0];
    if (path === '/api/info') {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify(this.info));
      return;
    }
    const file = FILES[path];
    if (!file) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { 'content-type': file[1] });
    response.end(readFileSync(join(WEB, file[0])));
  }

  _accept(ws, request) {
    const session = new AgentSide(ws, request.url);
    this._sessions.push(session);
    const waiter = this._waiters.shift();
    if (waiter) waiter(session);
  }

  // The next session connection (or one that arrived already and was not taken).
  nextSession(timeoutMs = 10000) {
    const ready = this._sessions.find((session) => !session.taken);
    if (ready) {
      ready.taken = true;
      return Promise.resolve(ready);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no session connection came')), timeoutMs);
      this._waiters.push((session) => {
        clearTimeout(timer);
        session.taken = true;
        resolve(session);
      });
    });
  }

  async stop() {
    for (const session of this._sessions) session.ws.terminate();
    this._wss.close();
    this._http.closeAllConnections?.();
    await new Promise((resolve) => this._http.close(resolve));
  }
}

class AgentSide {
  constructor(ws, url) {
    this.ws = ws;
    this.url = url;
    this.received = [];
    this.closeCode = null;
    this._changes = [];
    ws.on('message', (data, isBinary) => {
      this.received.push(isBinary ? { binary: Buffer.from(data) } : JSON.parse(String(data)));
      this._changed();
    });
    ws.on('close', (code) => {
      this.closeCode = code;
      this._changed();
    });
  }

  _changed() {
    for (const check of [...this._changes]) check();
  }

  // Resolves when condition(this) holds.
  waitFor(condition, what = 'a message', timeoutMs = 10000) {
    if (condition(this)) return Promise.resolve();
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this._changes = this._changes.filter((c) => c !== check);
        reject(new Error(`the agent waited in vain for ${what}; got ${JSON.stringify(this.types())}`));
      }, timeoutMs);
      const check = () => {
        if (!condition(this)) return;
        clearTimeout(timer);
        this._changes = this._changes.filter((c) => c !== check);
        resolve();
      };
      this._changes.push(check);
    });
  }

  // Answers every ping from now on, as the agent does.
  answerPings() {
    this.ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      const message = JSON.parse(String(data));
      if (message.type === 'ping') this.send({ type: 'pong', t: message.t ?? null });
    });
  }

  types() {
    return this.received.map((message) => message.type ?? 'binary');
  }

  count(type) {
    return this.received.filter((message) => message.type === type).length;
  }

  ofType(type) {
    return this.received.filter((message) => message.type === type);
  }

  send(value) {
    this.ws.send(JSON.stringify(value));
  }

  sendBinary(bytes) {
    this.ws.send(bytes, { binary: true });
  }
}
