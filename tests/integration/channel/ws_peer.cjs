// A second, independent service for the channel, built on the npm package "ws": it fragments a call, pings,
// and closes with a code, and reports what it saw as one JSON object per line on standard output.
// Usage: node ws_peer.cjs <folder holding node_modules/ws> <scenario>
'use strict';
const path = require('path');
const { WebSocketServer } = require(path.join(process.argv[2], 'node_modules', 'ws'));
const scenario = process.argv[3];

const say = (fact) => process.stdout.write(JSON.stringify(fact) + '\n');

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
server.on('listening', () => say({ port: server.address().port }));

server.on('connection', (socket, request) => {
  say({ headers: Object.keys(request.headers).sort() });
  const replies = [];
  const nextReply = () => new Promise((resolve) => replies.push(resolve));
  socket.on('message', (data, isBinary) => {
    const waiting = replies.shift();
    if (waiting) waiting({ text: data.toString('utf8'), binary: isBinary });
  });
  socket.on('close', (code) => {
    say({ closed: code });
    server.close();
  });

  (async () => {
    if (scenario === 'fragments_ping_superseded') {
      // One call in three fragments, the middle one split inside a string.
      socket.send('{"id":"f1","tool":"ec', { fin: false });
      socket.send('ho","args":{"part', { fin: false });
      socket.send('s":3}}', { fin: true });
      say({ reply: (await nextReply()).text });

      const pong = new Promise((resolve) => socket.once('pong', (data) => resolve(data.toString('utf8'))));
      socket.ping('are-you-there');
      say({ pong: await pong });

      socket.send(Buffer.from('{"id":"bin","tool":"echo"}'), { binary: true });
      socket.send('{"id":"after","tool":"echo","args":[1]}');
      say({ reply: (await nextReply()).text });
      socket.close(4001, 'another session took over');
    } else if (scenario === 'close_normal') {
      socket.send('{"id":"1","tool":"echo"}');
      say({ reply: (await nextReply()).text });
      socket.close(1000, 'bye');
    } else if (scenario === 'close_without_code') {
      socket.close();
    } else if (scenario === 'terminate') {
      socket.terminate();
    }
  })();
});
