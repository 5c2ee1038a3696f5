// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The npm package onvif, a Node.js ONVIF client as video-management systems use them, against the
// bridge: connect (date and time, services, profiles, video sources), the stream and snapshot
// addresses, the PTZ node and configuration, a relative move, a continuous move stopped at once,
// and home. Prints one JSON object of what it learned; exits 1 with the error on the first one.
// With --discover, probes by WS-Discovery for two seconds instead and prints the device service
// addresses that answered.
//
//   node onvif_client.js HOST PORT USER PASSWORD
//   node onvif_client.js --discover

'use strict';

const { Cam, Discovery } = require('onvif');
const [hostname, port, username, password] = process.argv.slice(2);

if (hostname === '--discover') {
    // Other devices may answer with anything: their errors are not ours.
    Discovery.on('error', () => {});
    Discovery.probe({ timeout: 2000, resolve: false }, (error, found) => {
        const addresses = (found || []).map((match) => match.probeMatches.probeMatch.XAddrs);
        process.stdout.write(JSON.stringify({ addresses }) + '\n');
    });
    return;
}

function step(cam, name, ...args) {
    return new Promise((resolve, reject) => {
        cam[name](...args, (error, result) => (error ? reject(new Error(`${name}: ${error.message}`)) : resolve(result)));
    });
}

async function main() {
    const cam = await new Promise((resolve, reject) => {
        const made = new Cam({ hostname, port: Number(port), username, password, path: '/onvif/device_service', timeout: 10000 },
            (error) => (error ? reject(new Error(`connect: ${error.message}`)) : resolve(made)));
    });
    const found = {
        profiles: cam.profiles.map((profile) => profile.$.token),
        videoSources: cam.videoSources.map ? cam.videoSources.map((source) => source.$.token) : [cam.videoSources.$.token],
        defaultProfile: cam.defaultProfile.$.token,
    };
    const token = cam.profiles[cam.profiles.length - 1].$.token;
    found.streamUri = (await step(cam, 'getStreamUri', { protocol: 'RTSP', profileToken: token })).uri;
    found.snapshotUri = (await step(cam, 'getSnapshotUri', { profileToken: token })).uri;
    const nodes = await step(cam, 'getNodes');
    found.nodes = Object.keys(nodes);
    const configurations = await step(cam, 'getConfigurations');
    found.configurations = Object.keys(configurations);
    found.status = (await step(cam, 'getStatus', { profileToken: token })).moveStatus;
    // Each move once the one before has been made, as GetStatus tells.
    const idle = async () => {
        for (let i = 0; i < 100; ++i) {
            const status = await step(cam, 'getStatus', { profileToken: token });
            if (status.moveStatus.panTilt === 'IDLE') {
                return;
            }
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
        throw new Error('the camera kept moving');
    };
    await step(cam, 'relativeMove', { profileToken: token, x: 0.2, y: -0.1 });
    await idle();
    await step(cam, 'continuousMove', { profileToken: token, x: -1, y: 0 });
    await step(cam, 'stop', { profileToken: token, panTilt: true, zoom: true });
    await idle();
    await step(cam, 'gotoHomePosition', { profileToken: token });
    await idle();
    process.stdout.write(JSON.stringify(found) + '\n');
}

main().catch((error) => {
    process.stdout.write(JSON.stringify({ error: error.message }) + '\n');
    process.exit(1);
});
