#!/usr/bin/env node
// Runs the stand-in cloud alone at http://localhost:5310 and prints what happens.
//   node tests/stand-ins/cloud/server.mjs [--port N]
// Send the computer link a call:  curl -d '{"command":"run","args":{"command":"echo hi"}}' localhost:5310/test/call
import { startCloud } from './cloud.mjs';

const portArg = process.argv.indexOf('--port');
const port = portArg > 0 ? Number(process.argv[portArg + 1]) : 5310;
const cloud = await startCloud({ port });
cloud.events.on('event', (e) => console.log(JSON.stringify(e)));
console.log(`stand-in cloud at ${cloud.origin}`);

const shutdown = () => cloud.close().then(() => process.exit(0));
process.on('SIGINT', shutdown);
process.on('SIGTERM', shutdown);
