// Plays a meeting's WAV recording from the program's asset protocol. WebKitGTK's media elements hand their address
// to GStreamer, which knows no source for an application's own URI scheme, so an <audio> element fails there with
// "source not supported" although fetch() of the same address works. The recording is therefore read with ranged
// fetches, a few seconds at a time from the position asked for, and its samples (plain PCM, no decoder needed) are
// queued into Web Audio. Only the part being played is ever in memory, however long the meeting was.

export interface WavLayout {
  channels: number;
  sampleRate: number;
  bytesPerSample: number;
  float: boolean;
  /** Where the samples start, and how many bytes of them the file holds. */
  dataOffset: number;
  dataBytes: number;
}

const HEADER_BYTES = 64 * 1024;
const CHUNK_SECONDS = 2;
const AHEAD_SECONDS = 6;

const text4 = (view: DataView, at: number) =>
  String.fromCharCode(view.getUint8(at), view.getUint8(at + 1), view.getUint8(at + 2), view.getUint8(at + 3));

/**
 * Reads the layout from the first bytes of a WAV file of `fileSize` bytes. The data size is taken from the file's
 * size when the header leaves it unset (a recording still being written, or one whose sizes live in an RF64 table),
 * and never past the file's end.
 */
export function parseWavHeader(bytes: Uint8Array, fileSize: number): WavLayout | null {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.byteLength < 12) return null;
  const riff = text4(view, 0);
  if ((riff !== 'RIFF' && riff !== 'RF64') || text4(view, 8) !== 'WAVE') return null;
  let format: Omit<WavLayout, 'dataOffset' | 'dataBytes'> | null = null;
  let at = 12;
  while (at + 8 <= bytes.byteLength) {
    const id = text4(view, at);
    const size = view.getUint32(at + 4, true);
    const body = at + 8;
    if (id === 'fmt ' && body + 16 <= bytes.byteLength) {
      let tag = view.getUint16(body, true);
      if (tag === 0xfffe && body + 26 <= bytes.byteLength) tag = view.getUint16(body + 24, true);
      const bits = view.getUint16(body + 14, true);
      const float = tag === 3;
      if (!(float && bits === 32) && !(tag === 1 && bits === 16)) return null;
      format = {
        channels: view.getUint16(body + 2, true),
        sampleRate: view.getUint32(body + 4, true),
        bytesPerSample: bits / 8,
        float,
      };
    } else if (id === 'data') {
      if (!format || format.channels === 0 || format.sampleRate === 0) return null;
      const available = Math.max(0, fileSize - body);
      const declared = size === 0xffffffff || size === 0 || riff === 'RF64' ? available : size;
      const frameBytes = format.channels * format.bytesPerSample;
      const dataBytes = Math.floor(Math.min(declared, available) / frameBytes) * frameBytes;
      return { ...format, dataOffset: body, dataBytes };
    }
    at = body + size + (size % 2);
  }
  return null;
}

export function durationOf(layout: WavLayout): number {
  return layout.dataBytes / (layout.channels * layout.bytesPerSample * layout.sampleRate);
}

/** The byte range (inclusive) of `frames` frames from frame `first`, cut at the end of the data. */
export function frameRange(layout: WavLayout, first: number, frames: number): [number, number] | null {
  const frameBytes = layout.channels * layout.bytesPerSample;
  const start = layout.dataOffset + first * frameBytes;
  const end = Math.min(layout.dataOffset + layout.dataBytes, start + frames * frameBytes) - 1;
  return end >= start ? [start, end] : null;
}

/** Interleaved little-endian samples to one array per channel, as floats in −1…1. */
export function deinterleave(layout: WavLayout, bytes: ArrayBuffer): Float32Array[] {
  const view = new DataView(bytes);
  const frameBytes = layout.channels * layout.bytesPerSample;
  const frames = Math.floor(bytes.byteLength / frameBytes);
  const channels = Array.from({ length: layout.channels }, () => new Float32Array(frames));
  for (let frame = 0; frame < frames; frame += 1) {
    for (let channel = 0; channel < layout.channels; channel += 1) {
      const at = frame * frameBytes + channel * layout.bytesPerSample;
      (channels[channel] as Float32Array)[frame] = layout.float ? view.getFloat32(at, true) : view.getInt16(at, true) / 32768;
    }
  }
  return channels;
}

async function fetchRange(url: string, first: number, last: number): Promise<Response> {
  const response = await fetch(url, { headers: { Range: `bytes=${first}-${last}` } });
  if (response.status !== 206 && response.status !== 200) throw new Error(`HTTP ${response.status}`);
  return response;
}

export type PlayerState = 'paused' | 'playing';

export class RecordingPlayer {
  layout: WavLayout | null = null;
  duration = 0;
  state: PlayerState = 'paused';
  #context: AudioContext | null = null;
  #sources: AudioBufferSourceNode[] = [];
  #generation = 0;
  #position = 0; // where playback started, or where it stands while paused
  #startedAt = 0; // the context's clock when #position was played
  #listeners = new Set<() => void>();

  constructor(readonly url: string) {}

  /** Reads the header; answers the length in seconds. */
  async load(): Promise<number> {
    const response = await fetchRange(this.url, 0, HEADER_BYTES - 1);
    const total = /\/(\d+)\s*$/.exec(response.headers.get('Content-Range') ?? '')?.[1];
    const bytes = new Uint8Array(await response.arrayBuffer());
    const size = total ? Number(total) : Number(response.headers.get('Content-Length') ?? bytes.byteLength);
    this.layout = parseWavHeader(bytes, response.status === 200 ? bytes.byteLength : size);
    if (!this.layout) throw new Error('formato de áudio não reconhecido');
    this.duration = durationOf(this.layout);
    this.#changed();
    return this.duration;
  }

  get currentTime(): number {
    if (this.state !== 'playing' || !this.#context) return this.#position;
    return Math.min(this.duration, this.#position + Math.max(0, this.#context.currentTime - this.#startedAt));
  }

  subscribe(listener: () => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  async play(): Promise<void> {
    if (!this.layout || this.state === 'playing') return;
    if (this.#position >= this.duration) this.#position = 0;
    this.#context ??= new AudioContext();
    await this.#context.resume();
    this.state = 'playing';
    this.#startedAt = this.#context.currentTime + 0.05;
    const generation = ++this.#generation;
    this.#changed();
    void this.#feed(generation).catch((error: unknown) => {
      console.error('recording playback stopped', error);
      if (generation === this.#generation) this.pause();
    });
  }

  pause(): void {
    this.#position = this.currentTime;
    this.#generation += 1;
    this.state = 'paused';
    for (const source of this.#sources) {
      try {
        source.stop();
      } catch {
        // never started
      }
    }
    this.#sources = [];
    this.#changed();
  }

  /** Moves to `seconds`; playing goes on from there. */
  async seek(seconds: number): Promise<void> {
    const playing = this.state === 'playing';
    this.pause();
    this.#position = Math.max(0, Math.min(this.duration, seconds));
    this.#changed();
    if (playing) await this.play();
  }

  dispose(): void {
    this.pause();
    this.#listeners.clear();
    void this.#context?.close().catch(() => {});
    this.#context = null;
  }

  async #feed(generation: number): Promise<void> {
    const layout = this.layout as WavLayout;
    const context = this.#context as AudioContext;
    const chunkFrames = CHUNK_SECONDS * layout.sampleRate;
    let frame = Math.floor(this.#position * layout.sampleRate);
    let when = this.#startedAt;
    for (;;) {
      const range = frameRange(layout, frame, chunkFrames);
      if (!range) break;
      const bytes = await (await fetchRange(this.url, range[0], range[1])).arrayBuffer();
      if (generation !== this.#generation) return;
      const channels = deinterleave(layout, bytes);
      const frames = channels[0]?.length ?? 0;
      if (frames === 0) break;
      const buffer = context.createBuffer(layout.channels, frames, layout.sampleRate);
      channels.forEach((samples, channel) => buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, channel));
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      // A piece that came later than its turn starts now, and everything after it, the clock included, moves by as
      // much: otherwise the next piece would start before this one ends.
      const at = Math.max(when, context.currentTime);
      this.#startedAt += at - when;
      source.start(at);
      this.#sources.push(source);
      source.onended = () => {
        this.#sources = this.#sources.filter((s) => s !== source);
      };
      when = at + frames / layout.sampleRate;
      frame += frames;
      while (when - context.currentTime > AHEAD_SECONDS) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        if (generation !== this.#generation) return;
      }
    }
    // Everything is queued: the end comes when the last piece has played.
    await new Promise((resolve) => setTimeout(resolve, Math.max(0, (when - context.currentTime) * 1000)));
    if (generation !== this.#generation) return;
    this.#position = this.duration;
    this.#generation += 1;
    this.state = 'paused';
    this.#sources = [];
    this.#changed();
  }

  #changed(): void {
    for (const listener of this.#listeners) listener();
  }
}
