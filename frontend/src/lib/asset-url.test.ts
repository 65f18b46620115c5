import { expect, test } from 'vitest';
import { assetUrlFor } from './asset-url';

const convert = (path: string, protocol: string) => `${protocol}://localhost/${encodeURIComponent(path)}`;

test.each([
  ['', true, ''],
  [null, true, ''],
  [undefined, false, ''],
  ['ASSET://localhost/x.png', true, 'ASSET://localhost/x.png'],
  ['asset:foo', true, 'asset:foo'],
  ['HTTPS://example.test/a.png', true, 'HTTPS://example.test/a.png'],
  ['http://127.0.0.1/a.png', true, 'http://127.0.0.1/a.png'],
  ['data:image/png;base64,AAAA', true, 'data:image/png;base64,AAAA'],
  ['Blob:abc', true, 'Blob:abc'],
  ['/assets/cat-waving.png', true, '/assets/cat-waving.png'],
  ['C:\\Users\\me\\AppData\\Roaming\\com.quorvel.nimb\\pets\\a\\1\\idle.png', true,
    'asset://localhost/C%3A%5CUsers%5Cme%5CAppData%5CRoaming%5Ccom.quorvel.nimb%5Cpets%5Ca%5C1%5Cidle.png'],
  ['/home/me/.local/share/com.quorvel.nimb/pets/a/1/idle.png', true,
    'asset://localhost/%2Fhome%2Fme%2F.local%2Fshare%2Fcom.quorvel.nimb%2Fpets%2Fa%2F1%2Fidle.png'],
  ['/assetsx/a.png', true, 'asset://localhost/%2Fassetsx%2Fa.png'],
  ['httpx:/a.png', true, 'asset://localhost/httpx%3A%2Fa.png'],
  ['C:\\pets\\idle.png', false, 'C:\\pets\\idle.png'],
  ['/home/me/idle.png', false, '/home/me/idle.png'],
])('%j (native %s) -> %j', (path, native, url) => {
  expect(assetUrlFor(path, native, convert)).toBe(url);
});
