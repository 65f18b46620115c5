// The Chromium end of the stand-in web view's control channel. Each program process that
// loads the stand-in in its Chromium mode (NIMB_WEBVIEW_STANDIN_ENGINE=chromium) gets one
// page of one Chromium, sized by its controller's bounds and backed by its background
// colour. Every request of the page is raised in the program as WebResourceRequested
// with the filters the program registered and answered with the program's own status,
// headers and body; the scripts the program adds run in every new document;
// chrome.webview carries messages both ways; navigations, new windows and downloads
// are asked of the program, which may cancel them.
import { randomBytes } from 'node:crypto';
import { type IncomingMessage, type Server as HttpServer, type ServerResponse, createServer as createHttpServer } from 'node:http';
import { type AddressInfo, type Server, type Socket, createServer } from 'node:net';
import {
  type Browser,
  type BrowserContext,
  type CDPSession,
  type Download,
  type Frame,
  type Page,
  type Route,
  chromium,
} from 'playwright-core';
import { CHROMIUM, CHROMIUM_ARGS } from '../harness';

/** What one page posted to the program, or the program to the page, in the order it happened. */
export interface Message {
  from: 'page' | 'program';
  /** The string, or the JSON value. */
  value: unknown;
  /** False when the message was dropped: its document was gone or not there yet. */
  delivered: boolean;
  /** The top document it came from or went to: 1 for the page's first, 2 after a reload, ... */
  document: number;
}

/** One request of the page that the program answered. */
export interface Served {
  uri: string;
  context: string;
  status: number;
  headers: Record<string, string>;
}

/** One way out of the document that the program was asked about. */
export interface Asked {
  kind: 'navigation' | 'frame' | 'window' | 'download';
  uri: string;
  /** The program cancelled it (for a window: handled it without a window of its own). */
  refused: boolean;
}

/** What went where it should not: each list names the addresses. */
export interface Findings {
  /** Raised as WebResourceRequested and left without a response. */
  unanswered: string[];
  /** On a .localhost host that no filter of the program takes, so it would go to the network. */
  unfiltered: string[];
  /** Bound beyond this machine; stopped here. */
  offMachine: string[];
  /** New windows the program let open. */
  windows: string[];
  /** Downloads the program let go on. */
  downloads: string[];
  /**
   * Navigations the program started before the completion of a document-created script was
   * reported ("script id → address"): WebView2 does not promise the script to such a
   * navigation's document, and here that document runs without it.
   */
  lateScripts: string[];
  /** Failures of the engine itself. */
  errors: string[];
}

export interface WebViewHooks {
  /** Runs once the page exists, before the program's first navigation: a test's init scripts. */
  preparePage?: (page: Page, view: ChromiumWebView) => Promise<void>;
}

interface StandinEvent {
  event: string;
  [key: string]: unknown;
}

interface StandinReply {
  error?: string;
  [key: string]: unknown;
}

// The stand-in names resource contexts as WebView2 does; Chromium's other kinds are "other".
const CONTEXTS: Record<string, string> = {
  document: 'document',
  stylesheet: 'stylesheet',
  image: 'image',
  media: 'media',
  font: 'font',
  script: 'script',
  xhr: 'xhr',
  fetch: 'fetch',
};
const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);
const BINDING = '__nimbStandinPost';

/** Items that arrive over time, each taken once, found by a rule, waited for until one is there. */
class Arrivals<T> {
  private items: T[] = [];
  private waiters: Array<() => void> = [];
  push(item: T) {
    this.items.push(item);
    for (const wake of this.waiters.splice(0)) wake();
  }
  async take(holds: (item: T) => boolean): Promise<T> {
    for (;;) {
      const index = this.items.findIndex(holds);
      if (index >= 0) return this.items.splice(index, 1)[0] as T;
      await new Promise<void>((resolve) => this.waiters.push(resolve));
    }
  }
}

interface NewWindow {
  url: string;
  /** True when the program lets the window open. */
  opens: Promise<boolean>;
}

/** Runs in every document before the program's scripts: chrome.webview as WebView2 gives it. */
function installWebView(names: { binding: string; hook: string }) {
  const post = (window as unknown as Record<string, unknown>)[names.binding] as
    | ((token: string, kind: string, value: unknown) => Promise<void>)
    | undefined;
  // Only chrome.webview reaches the program.
  delete (window as unknown as Record<string, unknown>)[names.binding];
  if (typeof post !== 'function') return;
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  const token = Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
  const events = new EventTarget();
  const webview = {
    postMessage(message: unknown) {
      if (typeof message === 'string') {
        void post(token, 'string', message);
        return;
      }
      const text = JSON.stringify(message);
      if (text === undefined) throw new TypeError('chrome.webview.postMessage: the message is not JSON');
      void post(token, 'json', text);
    },
    addEventListener: events.addEventListener.bind(events),
    removeEventListener: events.removeEventListener.bind(events),
  };
  const host = ((window as unknown as { chrome?: Record<string, unknown> }).chrome ??= {});
  Object.defineProperty(host, 'webview', { value: Object.freeze(webview), enumerable: true });
  // The engine's way in; its name is known only to the engine.
  Object.defineProperty(window, names.hook, {
    value: (to: string, data: unknown) => {
      if (to !== token) return false;
      events.dispatchEvent(new MessageEvent('message', { data }));
      return true;
    },
  });
  void post(token, 'created', null);
}

/** The page of one program process. */
export class ChromiumWebView {
  readonly traffic: Message[] = [];
  readonly served: Served[] = [];
  readonly asked: Asked[] = [];
  readonly findings: Findings = {
    unanswered: [],
    unfiltered: [],
    offMachine: [],
    windows: [],
    downloads: [],
    lateScripts: [],
    errors: [],
  };
  /** The stand-in's first words: the process id and the environment options. */
  environment: StandinEvent | null = null;
  /** Resolves once the program has closed the web view or its process has gone. */
  readonly closed: Promise<void>;

  private context: BrowserContext | null = null;
  private shown: Page | null = null;
  private session: CDPSession | null = null;
  private pageMade: Promise<Page>;
  private resolvePage!: (page: Page) => void;
  private resolveClosed!: () => void;
  private replies = new Map<number, { resolve: (reply: StandinReply) => void; reject: (error: Error) => void }>();
  private lastId = 0;
  private queue: Promise<void> = Promise.resolve();
  private pending = '';
  private ended = false;
  private hostNavigation: string | null = null;
  private documentToken: string | null = null;
  private documents = new Map<string, number>();
  private scripts = new Map<string, { text: string; added: { dispose: () => Promise<void> } }>();
  // Scripts whose completion the stand-in has not reported yet, kept as the channel's bytes
  // arrive: the calls of script_added by call id.
  private unconfirmed = new Set<string>();
  private confirming = new Map<number, string>();
  private documentCreated: () => void = () => undefined;
  // Each new window the program was asked about, once for the window Chromium makes for it and
  // once for that window's first request, which comes before its frame.
  private windowsForPages = new Arrivals<NewWindow>();
  private windowsForRequests = new Arrivals<NewWindow>();
  private windowsOfPages = new Map<Page, NewWindow>();
  private readonly hook = `__nimbStandinDeliver${randomBytes(8).toString('hex')}`;

  constructor(
    private readonly socket: Socket,
    private readonly browser: Browser,
    private readonly hooks: WebViewHooks,
  ) {
    this.pageMade = new Promise((resolve) => (this.resolvePage = resolve));
    this.closed = new Promise((resolve) => (this.resolveClosed = resolve));
    socket.setEncoding('utf8');
    socket.on('data', (chunk: string) => this.read(chunk));
    socket.on('close', () => this.end());
    // A process that exits may reset its end of the channel: that is its end, not a failure.
    socket.on('error', (error: NodeJS.ErrnoException) => {
      if (error.code !== 'ECONNRESET' && error.code !== 'EPIPE') this.findings.errors.push(`channel: ${error.message}`);
    });
  }

  /** The page, once the program has made its web view. */
  page(): Promise<Page> {
    return this.pageMade;
  }

  /** Sends one request to the stand-in and waits for its answer. */
  call(op: string, args: Record<string, unknown> = {}): Promise<StandinReply> {
    return this.send(op, args).answer;
  }

  private send(op: string, args: Record<string, unknown>): { id: number; answer: Promise<StandinReply> } {
    const id = ++this.lastId;
    if (this.ended) return { id, answer: Promise.reject(new Error(`the program is gone (${op})`)) };
    const answer = new Promise<StandinReply>((resolve, reject) => this.replies.set(id, { resolve, reject }));
    this.socket.write(`${JSON.stringify({ ...args, op, id })}\n`);
    return {
      id,
      answer: answer.then((reply) => {
        if (typeof reply.error === 'string') throw new Error(`${op}: ${reply.error}`);
        return reply;
      }),
    };
  }

  /**
   * Chromium's render of the page as PNG, clear wherever neither the page nor the controller's
   * background colour draws.
   */
  async screenshot(): Promise<Buffer> {
    if (!this.session) throw new Error('no page to show');
    const { data } = await this.session.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }

  /** The program's window as Win32 reports it: styles and rectangles in screen pixels. */
  async window(): Promise<{ style: number; exStyle: number; rect: number[]; client: number[]; visible: boolean }> {
    return (await this.call('window')) as never;
  }

  private read(chunk: string) {
    this.pending += chunk;
    for (let end = this.pending.indexOf('\n'); end >= 0; end = this.pending.indexOf('\n')) {
      const line = this.pending.slice(0, end);
      this.pending = this.pending.slice(end + 1);
      let message: Record<string, unknown>;
      try {
        message = JSON.parse(line) as Record<string, unknown>;
      } catch {
        this.findings.errors.push(`channel: not JSON: ${line.slice(0, 200)}`);
        continue;
      }
      if (typeof message.reply === 'number') {
        const script = this.confirming.get(message.reply);
        if (script !== undefined) {
          this.confirming.delete(message.reply);
          this.unconfirmed.delete(script);
        }
        const waiting = this.replies.get(message.reply);
        this.replies.delete(message.reply);
        waiting?.resolve(message as StandinReply);
      } else if (typeof message.event === 'string') {
        const event = message as StandinEvent;
        // A message is for the document shown when it arrives here, the nearest this side knows
        // of the one shown when the program posted it: a page that has moved on by the time it
        // is delivered drops it, and the next document never gets it.
        if (event.event === 'post') event.to = this.documentToken;
        if (event.event === 'script') this.unconfirmed.add(String(event.id));
        // What was not ready when the program's navigation started.
        if (event.event === 'navigate') event.notReady = [...this.unconfirmed];
        // One at a time, in the order sent: the page sees the program's calls as it made them.
        this.queue = this.queue
          .then(() => this.onEvent(event))
          .catch((error: Error) => {
            this.findings.errors.push(`${event.event}: ${error.message}`);
          });
      }
    }
  }

  private end() {
    if (this.ended) return;
    this.ended = true;
    for (const waiting of this.replies.values()) waiting.reject(new Error('the program is gone'));
    this.replies.clear();
    this.queue = this.queue.then(() => this.closeContext());
  }

  private async closeContext() {
    const context = this.context;
    this.context = null;
    if (context) await context.close().catch(() => undefined);
    this.resolveClosed();
  }

  private async onEvent(event: StandinEvent) {
    switch (event.event) {
      case 'environment':
        this.environment = event;
        return;
      case 'controller':
        await this.makePage();
        return;
      case 'view':
        await this.fitView(event);
        return;
      case 'script':
        await this.addScript(String(event.id), String(event.script));
        return;
      case 'script_removed':
        await this.scripts.get(String(event.id))?.added.dispose();
        this.scripts.delete(String(event.id));
        return;
      case 'navigate':
        if (event.cancelled !== true) await this.navigate(String(event.uri), event.notReady as string[]);
        return;
      case 'post':
        await this.deliver('json' in event ? event.json : event.string, event.to as string | null);
        return;
      case 'closed':
        await this.closeContext();
        return;
      default:
        return;
    }
  }

  private async makePage() {
    const context = await this.browser.newContext({ viewport: { width: 1, height: 1 }, acceptDownloads: true });
    this.context = context;
    await context.route('**/*', (route) => this.onRequest(route));
    const page = await context.newPage();
    this.shown = page;
    await page.exposeBinding(BINDING, ({ frame }, token: string, kind: string, value: unknown) =>
      this.fromPage(frame, token, kind, value),
    );
    await page.addInitScript(installWebView, { binding: BINDING, hook: this.hook });
    const session = await context.newCDPSession(page);
    this.session = session;
    await session.send('Page.enable');
    session.on('Page.windowOpen', (opened) => this.onWindowOpen(opened.url, opened.userGesture));
    context.on('page', (other) => void this.onOtherPage(other));
    page.on('download', (download) => void this.onDownload(download));
    await this.hooks.preparePage?.(page, this);
    this.resolvePage(page);
  }

  private async fitView(view: StandinEvent) {
    const page = this.shown;
    if (!page) return;
    const [left, top, right, bottom] = view.bounds as number[];
    const width = (right ?? 0) - (left ?? 0);
    const height = (bottom ?? 0) - (top ?? 0);
    if (width > 0 && height > 0) await page.setViewportSize({ width, height });
    // The controller's background shows wherever the page draws nothing.
    const [a = 255, r = 255, g = 255, b = 255] = view.background as number[];
    // On the page's own session: an override ends with the session that set it.
    await this.session?.send('Emulation.setDefaultBackgroundColorOverride', { color: { r, g, b, a: a / 255 } });
  }

  private async addScript(id: string, text: string) {
    const page = this.shown;
    if (!page) throw new Error('a script before the web view');
    this.scripts.set(id, { text, added: await page.addInitScript({ content: text }) });
    const confirmation = this.send('script_added', { script: id });
    this.confirming.set(confirmation.id, id);
    confirmation.answer.catch((error: Error) => this.findings.errors.push(error.message));
  }

  /**
   * Loads the program's navigation. One that started before a script's completion was reported
   * gets a document without that script, which is added again once the document is there.
   */
  private async navigate(uri: string, notReady: string[]) {
    const page = this.shown;
    if (!page) return;
    const late = notReady.filter((id) => this.scripts.has(id));
    for (const id of late) {
      this.findings.lateScripts.push(`${id} → ${uri}`);
      await this.scripts.get(id)?.added.dispose();
    }
    const created = new Promise<boolean>((resolve) => (this.documentCreated = () => resolve(true)));
    // NavigationStarting was raised by the stand-in already.
    this.hostNavigation = uri;
    const loading = page.goto(uri, { waitUntil: 'commit' }).then(
      () => created,
      (error: Error) => {
        if (!/ERR_ABORTED|closed|navigation|interrupted/i.test(error.message)) {
          this.findings.errors.push(`navigate ${uri}: ${error.message}`);
        }
        return false;
      },
    );
    if (late.length === 0) return;
    await Promise.race([created, loading]);
    for (const id of late) {
      const script = this.scripts.get(id);
      if (script) script.added = await page.addInitScript({ content: script.text });
    }
  }

  private fromPage(frame: Frame, token: string, kind: string, value: unknown) {
    const main = frame === this.shown?.mainFrame();
    if (kind === 'created') {
      if (main) {
        this.documentToken = token;
        this.documents.set(token, this.documents.size + 1);
        this.documentCreated();
      }
      return;
    }
    const message = kind === 'string' ? value : JSON.parse(String(value));
    const document = main ? (this.documents.get(token) ?? 0) : 0;
    // A document that is being replaced no longer speaks for the page.
    if (main && token !== this.documentToken) {
      this.traffic.push({ from: 'page', value: message, delivered: false, document });
      return;
    }
    this.traffic.push({ from: 'page', value: message, delivered: true, document });
    this.call('message', {
      ...(kind === 'string' ? { string: message } : { json: message }),
      source: frame.url(),
      frame: main ? 'main' : 'sub',
    }).catch((error: Error) => {
      if (!this.ended) this.findings.errors.push(`message: ${error.message}`);
    });
  }

  private async deliver(value: unknown, token: string | null) {
    const page = this.shown;
    let delivered = false;
    if (page && token) {
      delivered = await page
        .mainFrame()
        .evaluate(
          ([hook, to, data]) => {
            const enter = (window as unknown as Record<string, unknown>)[hook as string];
            return typeof enter === 'function' ? Boolean(enter(to, data)) : false;
          },
          [this.hook, token, value] as const,
        )
        .catch(() => false);
    }
    this.traffic.push({ from: 'program', value, delivered, document: token ? (this.documents.get(token) ?? 0) : 0 });
  }

  private async onRequest(route: Route) {
    try {
      await this.answer(route);
    } catch (error) {
      if (!this.ended) this.findings.errors.push(`${route.request().url()}: ${(error as Error).message}`);
      await route.abort('failed').catch(() => undefined);
    }
  }

  private async answer(route: Route) {
    const request = route.request();
    const uri = request.url();
    let frame: Frame | null = null;
    try {
      frame = request.frame();
    } catch {
      // A new window's first request comes before its frame.
    }
    const page = this.shown;
    if (!page || frame === null || frame.page() !== page) {
      const owner = frame === null ? undefined : this.windowsOfPages.get(frame.page());
      const opens = frame === null ? this.windowFor(uri) : (owner?.opens ?? Promise.resolve(false));
      if (!(await opens)) return route.abort('aborted');
      // A window of its own: WebView2 serves it without the program's handler.
      return this.toNetwork(route, uri);
    }
    if (request.isNavigationRequest()) {
      const top = frame === page.mainFrame();
      if (top && this.hostNavigation === uri) {
        this.hostNavigation = null;
      } else {
        const { cancelled } = await this.call('navigate', { uri, frame: top ? 'main' : 'sub', userInitiated: false });
        this.asked.push({ kind: top ? 'navigation' : 'frame', uri, refused: cancelled === true });
        if (cancelled === true) return route.abort('aborted');
      }
    }
    const context = CONTEXTS[request.resourceType()] ?? 'other';
    const answer = await this.call('request', { uri, method: request.method(), headers: await request.allHeaders(), context });
    if (answer.raised !== true) {
      if (new URL(uri).hostname.endsWith('.localhost')) {
        // WebView2 would send it to port 80 of this machine.
        this.findings.unfiltered.push(uri);
        return route.abort('failed');
      }
      return this.toNetwork(route, uri);
    }
    const response = answer.response as { status: number; headers: Array<[string, string]>; body: string | null } | null;
    if (!response) {
      this.findings.unanswered.push(uri);
      return route.abort('failed');
    }
    const headers: Record<string, string> = {};
    for (const [name, value] of response.headers) {
      const key = name.toLowerCase();
      headers[key] = key in headers ? `${headers[key]}, ${value}` : value;
    }
    this.served.push({ uri, context, status: response.status, headers });
    return route.fulfill({
      status: response.status,
      headers,
      body: response.body === null ? '' : Buffer.from(response.body, 'base64'),
    });
  }

  /** What WebView2 would send to the network: on to this machine's servers, stopped beyond it. */
  private toNetwork(route: Route, uri: string) {
    const { protocol, hostname } = new URL(uri);
    if ((protocol === 'http:' || protocol === 'https:') && LOOPBACK_HOSTS.has(hostname)) return route.continue();
    this.findings.offMachine.push(uri);
    return route.abort('blockedbyclient');
  }

  private onWindowOpen(url: string, userGesture: boolean) {
    const opens = this.call('new_window', { uri: url, userInitiated: userGesture }).then((decision) => {
      const refused = decision.handled === true && decision.newWindow !== true;
      this.asked.push({ kind: 'window', uri: url, refused });
      if (decision.newWindow === true) this.findings.errors.push(`a window of the program's own for ${url}`);
      return !refused;
    });
    // Read whether or not a window turns up for it.
    opens.catch((error: Error) => this.findings.errors.push(`new window ${url}: ${error.message}`));
    const window = { url, opens: opens.catch(() => false) };
    this.windowsForPages.push(window);
    this.windowsForRequests.push(window);
  }

  private windowFor(uri: string): Promise<boolean> {
    return this.windowsForRequests.take((window) => window.url === uri).then((window) => window.opens);
  }

  private async onOtherPage(other: Page) {
    if (other === this.shown) return;
    // Chromium makes the window before the program has answered; it stays only if the program
    // lets it. Windows come in the order they were asked for.
    const window = await this.windowsForPages.take(() => true);
    this.windowsOfPages.set(other, window);
    if (await window.opens) {
      this.findings.windows.push(window.url);
    } else {
      await other.close().catch(() => undefined);
    }
  }

  private async onDownload(download: Download) {
    const uri = download.url();
    const { cancelled } = await this.call('download', { uri });
    this.asked.push({ kind: 'download', uri, refused: cancelled === true });
    if (cancelled === true) {
      await download.cancel();
    } else {
      this.findings.downloads.push(uri);
    }
  }
}

/**
 * The listener the stand-in connects to, one Chromium for all its program processes, and
 * the leak server that every .localhost address resolves to in that Chromium: whatever
 * reaches it went around the program's answers.
 */
export class ChromiumWebViews {
  /** Requests that reached the leak server ("METHOD host/path"), in `leaks`. */
  private views = new Arrivals<ChromiumWebView>();

  private constructor(
    private readonly listener: Server,
    private readonly leakServer: HttpServer,
    readonly leaks: string[],
    private readonly browser: Browser,
    hooks: WebViewHooks,
  ) {
    listener.on('connection', (socket) => this.views.push(new ChromiumWebView(socket, browser, hooks)));
  }

  static async start(hooks: WebViewHooks = {}): Promise<ChromiumWebViews> {
    const leaks: string[] = [];
    const leakServer = createHttpServer((request: IncomingMessage, response: ServerResponse) => {
      leaks.push(`${request.method} ${request.headers.host}${request.url}`);
      response.writeHead(502, { 'Content-Type': 'text/plain' }).end('not served by the program');
    });
    await new Promise<void>((resolve) => leakServer.listen(0, '127.0.0.1', resolve));
    const leakPort = (leakServer.address() as AddressInfo).port;
    const browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: [...CHROMIUM_ARGS, `--host-resolver-rules=MAP *.localhost 127.0.0.1:${leakPort}`],
    });
    const listener = createServer();
    await new Promise<void>((resolve) => listener.listen(0, '127.0.0.1', resolve));
    return new ChromiumWebViews(listener, leakServer, leaks, browser, hooks);
  }

  /** "127.0.0.1:<port>", for NIMB_WEBVIEW_STANDIN. */
  get address(): string {
    return `127.0.0.1:${(this.listener.address() as AddressInfo).port}`;
  }

  /** The next program process's web view, in the order they connect. */
  next(): Promise<ChromiumWebView> {
    return this.views.take(() => true);
  }

  async close(): Promise<void> {
    await new Promise<void>((resolve) => this.listener.close(() => resolve()));
    await this.browser.close();
    await new Promise<void>((resolve) => this.leakServer.close(() => resolve()));
  }
}
