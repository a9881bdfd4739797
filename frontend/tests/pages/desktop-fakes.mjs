// The page harness's fake service and fake Firebase Auth for the desktop program's own tests, which run the real
// program over a test build of the pages. That build names fixed loopback addresses, so each fake is fronted on a
// fixed port; the service's front also takes the computer channel's WebSocket upgrade, which the page harness
// never needed, and passes the chat socket's upgrades on to the fake service. Facts the test waits for go to standard output, one line each:
//   ready                              both fakes listen
//   channel open <uid>                 a channel came up with a bearer token the fake auth issued for <uid>
//   channel refused                    an upgrade without such a token (answered 401, as the service would)
//   channel closed <uid> <code>        that channel ended, with the close code the program sent (1006: none)
//   holding <event>                    the acknowledgements of that chat client event are held from now on
// With --seed screens the service starts from the data of harness/screens-seed.ts for the first account. Lines on
// standard input drive the chat socket: "emit <event> <json payload>" sends a server event to every client;
// "answer <operation> <json body>" makes the service answer that operation with the body from then on;
// "hold <event>" keeps the chat socket's acknowledgements of that client event until "release <event>".
// The process ends on SIGTERM or when its standard input closes, so a test that dies leaves no fake behind.
// usage: node tests/pages/desktop-fakes.mjs --service-port P --auth-port P [--account email:password:uid]... [--seed screens]
import { createServer, request as httpRequest } from 'node:http';
import { connect } from 'node:net';
import { resolve } from 'node:path';
import { parseArgs } from 'node:util';
import { runnerImport } from 'vite';
import { WebSocketServer } from 'ws';

const CHANNEL_PATH = '/desktop/channel';
const FRONTEND_ROOT = resolve(import.meta.dirname, '../..');

const { values } = parseArgs({
  options: {
    'service-port': { type: 'string' },
    'auth-port': { type: 'string' },
    account: { type: 'string', multiple: true, default: [] },
    seed: { type: 'string' },
  },
});
const servicePort = Number(values['service-port']);
const authPort = Number(values['auth-port']);
if (!servicePort || !authPort) {
  console.error('usage: desktop-fakes.mjs --service-port P --auth-port P [--account email:password:uid]...');
  process.exit(2);
}

const say = (line) => process.stdout.write(`${line}\n`);

async function harnessModule(file) {
  const { module } = await runnerImport(resolve(FRONTEND_ROOT, 'tests/pages/harness', file), {
    root: FRONTEND_ROOT,
    configFile: false,
    logLevel: 'warn',
  });
  return module;
}

const { FakeAuth } = await harnessModule('fake-auth.ts');
const { FakeService } = await harnessModule('fake-service.ts');

const auth = await new FakeAuth().start();
for (const text of values.account) {
  const [email, password, uid] = text.split(':');
  if (!email || !password || !uid) throw new Error(`--account ${text}: expected email:password:uid`);
  auth.addAccount(email, password, uid);
}
const service = await new FakeService(auth).start();
service.publicOrigin = `http://127.0.0.1:${servicePort}`;
if (values.seed === 'screens') {
  const { seedScreens } = await harnessModule('screens-seed.ts');
  const first = (values.account[0] ?? '').split(':')[2] ?? 'uid-ana';
  seedScreens(service.state, first);
} else if (values.seed) {
  console.error(`--seed ${values.seed}: unknown seed`);
  process.exit(2);
}

/** A plain pass-through from a fixed port to a fake on its ephemeral one. */
function frontDoor(target) {
  return createServer((incoming, outgoing) => {
    const upstream = httpRequest(
      new URL(incoming.url ?? '/', target),
      { method: incoming.method, headers: incoming.headers },
      (answer) => {
        outgoing.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(outgoing);
      },
    );
    upstream.on('error', (error) => {
      if (!outgoing.headersSent) outgoing.writeHead(502, { 'Content-Type': 'text/plain' });
      outgoing.end(String(error));
    });
    incoming.pipe(upstream);
  });
}

const channels = new WebSocketServer({ noServer: true });
const serviceFront = frontDoor(service.origin);
/** Hands an upgrade request, as it came, to the fake service, and joins the two connections. */
function passUpgrade(request, socket, head) {
  const upstream = connect(Number(new URL(service.origin).port), '127.0.0.1', () => {
    const lines = [`${request.method} ${request.url} HTTP/1.1`];
    for (let i = 0; i < request.rawHeaders.length; i += 2) lines.push(`${request.rawHeaders[i]}: ${request.rawHeaders[i + 1]}`);
    upstream.write(`${lines.join('\r\n')}\r\n\r\n`);
    upstream.write(head);
    socket.pipe(upstream).pipe(socket);
  });
  upstream.on('error', () => socket.destroy());
  socket.on('error', () => upstream.destroy());
}

serviceFront.on('upgrade', (request, socket, head) => {
  const path = new URL(request.url ?? '/', 'http://fake').pathname;
  if (path.startsWith('/socket.io/')) {
    passUpgrade(request, socket, head);
    return;
  }
  const bearer = /^Bearer (.+)$/.exec(request.headers.authorization ?? '')?.[1];
  const uid = bearer ? auth.verifyIdToken(bearer) : null;
  if (path !== CHANNEL_PATH || !uid) {
    say('channel refused');
    socket.end('HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  channels.handleUpgrade(request, socket, head, (channel) => {
    say(`channel open ${uid}`);
    channel.on('close', (code) => say(`channel closed ${uid} ${code}`));
    channel.on('error', (error) => console.error('channel error', error));
  });
});
const authFront = frontDoor(auth.origin);

const listen = (server, port) =>
  new Promise((done, fail) => {
    server.once('error', fail);
    server.listen(port, '127.0.0.1', () => done());
  });
await listen(serviceFront, servicePort);
await listen(authFront, authPort);
say('ready');

let stopping = false;
async function stop() {
  if (stopping) return;
  stopping = true;
  for (const channel of channels.clients) channel.terminate();
  for (const server of [serviceFront, authFront]) server.closeAllConnections();
  await Promise.all([serviceFront, authFront].map((server) => new Promise((done) => server.close(() => done()))));
  await Promise.all([service.stop(), auth.stop()]);
  process.exit(0);
}
process.on('SIGTERM', () => void stop());
process.on('SIGINT', () => void stop());
let pending = '';
/** Acknowledgements held by "hold", by client event. */
const held = new Map();
process.stdin.on('data', (chunk) => {
  pending += chunk.toString('utf8');
  for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
    const [command, name, ...rest] = pending.slice(0, end).split(' ');
    if (!name) continue;
    if (command === 'hold') {
      held.set(name, service.chat.holdAcks(name));
      say(`holding ${name}`);
      continue;
    }
    if (command === 'release') {
      held.get(name)?.release();
      held.delete(name);
      continue;
    }
    if (command !== 'emit' && command !== 'answer') continue;
    try {
      const payload = JSON.parse(rest.join(' ') || 'null');
      if (command === 'emit') service.chat.emit(name, payload);
      else service.answer(name, { status: 200, body: payload });
    } catch (error) {
      console.error(`bad ${command} line`, error);
    }
  }
});
process.stdin.on('end', () => void stop());
process.stdin.on('error', () => void stop());
process.stdin.resume();
