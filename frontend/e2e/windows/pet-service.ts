// The journeys' pet service on 127.0.0.1 over plain HTTP: one claim code gives a pack of
// two actions whose strips are discs of one colour, so a screenshot shows where the pet
// the program installed is drawn; every other code is refused as the service refuses it.
import { createHash } from 'node:crypto';
import { type Server, createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { type Rgba, discStrip } from './png';

export const CLAIM_CODE = 'ABCDEFGHJKMN';
export const PET_KEY = 'disc-cat';
export const PET_COLOUR: Rgba = [40, 160, 220, 255];
const CLAIM_PATH = '/api/front/pet/claim';
const FRAME = 96;

export interface PetService {
  /** The base URL, for QUORVEL_API_BASE_URL. */
  origin: string;
  /** Every request, as "METHOD /path", and the claim bodies. */
  requests: string[];
  claimBodies: unknown[];
  fileCount: number;
  /** From now on every claim waits for release(): the ones waiting, in the order they came. */
  holdClaims: () => void;
  held: () => number;
  /** Answers the claim that has waited longest. */
  release: () => void;
  close: () => Promise<void>;
}

export async function startPetService(): Promise<PetService> {
  const strip = discStrip(1, FRAME, PET_COLOUR);
  const digest = createHash('md5').update(strip).digest('hex');
  const files = new Map<string, Buffer>([
    [`idle_strip_md5_${digest}.png`, strip],
    ['greet.png', strip],
  ]);
  const [idleFile, greetFile] = [...files.keys()];
  const action = (file: string | undefined, loop: boolean) => ({
    file,
    frameCount: 1,
    frameWidth: FRAME,
    frameHeight: FRAME,
    frameDurationMs: 200,
    loop,
  });
  const manifest = {
    format: 'zanther-pet-sprite-multi-v1',
    assetVersion: 4,
    name: '圆圆',
    defaultAction: 'idle',
    actions: { idle: action(idleFile, true), greet: action(greetFile, false) },
  };
  const requests: string[] = [];
  const claimBodies: unknown[] = [];
  const waiting: Array<() => void> = [];
  let holding = false;
  let origin = '';
  const server: Server = createServer((request, response) => {
    const path = request.url ?? '/';
    requests.push(`${request.method} ${path}`);
    const body: Buffer[] = [];
    request.on('data', (part: Buffer) => body.push(part));
    request.on('end', () => {
      if (request.method === 'POST' && path === CLAIM_PATH) {
        const claim = JSON.parse(Buffer.concat(body).toString('utf8')) as { claimCode?: unknown };
        claimBodies.push(claim);
        const envelope =
          claim.claimCode === CLAIM_CODE
            ? {
                code: 200,
                message: '',
                data: {
                  petKey: PET_KEY,
                  resourceVersion: 'v1',
                  manifest,
                  files: [...files.keys()].map((name) => ({ path: name, url: `${origin}/files/${name}` })),
                },
              }
            : { code: 404, message: '领取码无效或已失效' };
        const answer = () => response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(envelope));
        if (holding) waiting.push(answer);
        else answer();
        return;
      }
      const file = request.method === 'GET' && path.startsWith('/files/') ? files.get(path.slice('/files/'.length)) : undefined;
      if (file) {
        response.writeHead(200, { 'Content-Type': 'image/png' }).end(file);
      } else {
        response.writeHead(404).end();
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    origin,
    requests,
    claimBodies,
    fileCount: files.size,
    holdClaims: () => {
      holding = true;
    },
    held: () => waiting.length,
    release: () => waiting.shift()?.(),
    close: () => {
      holding = false;
      for (let answer = waiting.shift(); answer; answer = waiting.shift()) answer();
      return new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
