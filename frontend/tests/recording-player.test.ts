// The recording player's reading of WAV files: the header forms the recorder writes (compact and extensible, a
// padding chunk before the samples, sizes left unset while recording), the byte ranges of a stretch of frames, and
// the samples split per channel.
import { describe, expect, it } from 'vitest';
import {
  deinterleave,
  durationOf,
  frameRange,
  parseWavHeader,
  RecordingPlayer,
  type WavLayout,
} from '../main/screens/meetings/recording-player';

interface WavShape {
  riff?: string;
  tag?: number;
  extensible?: boolean;
  bits?: number;
  channels?: number;
  rate?: number;
  junk?: number;
  dataSize?: number;
  samples?: number;
}

// A header in the recorder's form, followed by `samples` bytes of samples.
function wav(shape: WavShape = {}): { bytes: Uint8Array; fileSize: number } {
  const { riff = 'RIFF', tag = 3, extensible = true, bits = 32, channels = 2, rate = 48_000, junk = 0, samples = 0 } = shape;
  const parts: number[] = [];
  const ascii = (text: string) => [...text].forEach((c) => parts.push(c.charCodeAt(0)));
  const u16 = (n: number) => parts.push(n & 0xff, (n >> 8) & 0xff);
  const u32 = (n: number) => parts.push(n & 0xff, (n >>> 8) & 0xff, (n >>> 16) & 0xff, (n >>> 24) & 0xff);
  ascii(riff);
  u32(0);
  ascii('WAVE');
  if (junk) {
    ascii('JUNK');
    u32(junk);
    for (let i = 0; i < junk + (junk % 2); i += 1) parts.push(0);
  }
  ascii('fmt ');
  u32(extensible ? 40 : 16);
  u16(extensible ? 0xfffe : tag);
  u16(channels);
  u32(rate);
  u32(rate * channels * (bits / 8));
  u16(channels * (bits / 8));
  u16(bits);
  if (extensible) {
    u16(22);
    u16(bits);
    u32(3);
    u16(tag);
    for (let i = 0; i < 14; i += 1) parts.push(0);
  }
  ascii('data');
  u32(shape.dataSize ?? samples);
  return { bytes: new Uint8Array(parts), fileSize: parts.length + samples };
}

describe('WAV headers', () => {
  it.each<[string, WavShape, Partial<WavLayout> | null]>([
    ['extensible float, sizes written', { samples: 384_000 }, { channels: 2, float: true, bytesPerSample: 4, dataOffset: 68, dataBytes: 384_000 }],
    ['compact float', { extensible: false, samples: 8 }, { float: true, dataOffset: 44, dataBytes: 8 }],
    ['16-bit PCM mono', { extensible: false, tag: 1, bits: 16, channels: 1, rate: 16_000, samples: 32_000 }, { float: false, bytesPerSample: 2, sampleRate: 16_000, dataBytes: 32_000 }],
    ['a padding chunk of odd size first', { junk: 3, samples: 16 }, { dataOffset: 80, dataBytes: 16 }],
    ['data size unset while recording', { dataSize: 0xffffffff, samples: 800 }, { dataBytes: 800 }],
    ['data size still zero', { dataSize: 0, samples: 800 }, { dataBytes: 800 }],
    ['declared past the end of the file', { dataSize: 10_000, samples: 803 }, { dataBytes: 800 }],
    ['RF64 takes the size from the file', { riff: 'RF64', dataSize: 0xffffffff, samples: 48 }, { dataBytes: 48 }],
    ['8-bit samples', { extensible: false, tag: 1, bits: 8, samples: 4 }, null],
    ['not a RIFF file', { riff: 'RIFX' }, null],
  ])('%s', (_name, shape, expected) => {
    const { bytes, fileSize } = wav(shape);
    const layout = parseWavHeader(bytes, fileSize);
    if (expected === null) expect(layout).toBeNull();
    else expect(layout).toMatchObject(expected);
  });

  it('gives the length, the byte range of a stretch and the samples per channel', () => {
    const { bytes, fileSize } = wav({ samples: 384_000 * 3 });
    const layout = parseWavHeader(bytes, fileSize) as WavLayout;
    expect(durationOf(layout)).toBe(3);
    expect(frameRange(layout, 0, 2)).toEqual([68, 83]);
    expect(frameRange(layout, 48_000 * 3 - 1, 10)).toEqual([68 + 384_000 * 3 - 8, 68 + 384_000 * 3 - 1]);
    expect(frameRange(layout, 48_000 * 3, 10)).toBeNull();

    const samples = new DataView(new ArrayBuffer(16));
    [0.5, -0.25, 1, -1].forEach((value, index) => samples.setFloat32(index * 4, value, true));
    expect(deinterleave(layout, samples.buffer).map((channel) => [...channel])).toEqual([
      [0.5, 1],
      [-0.25, -1],
    ]);
    const pcm = new DataView(new ArrayBuffer(4));
    pcm.setInt16(0, 16384, true);
    pcm.setInt16(2, -32768, true);
    const mono16: WavLayout = { channels: 1, sampleRate: 16_000, bytesPerSample: 2, float: false, dataOffset: 44, dataBytes: 4 };
    expect(deinterleave(mono16, pcm.buffer).map((channel) => [...channel])).toEqual([[0.5, -1]]);
  });
});

// Web Audio does not run here: a context whose clock the test moves stands in for it, and the file comes from a
// fetch that hands out byte ranges of a mono 16-bit WAV, the first stretch of samples later than its turn.
describe('playback', () => {
  it('starts each piece once the one before has ended, however late its bytes came, and keeps the clock with it', async () => {
    const rate = 8_000;
    const samples = rate * 2 * 2 * 3; // six seconds: three pieces of two
    const { bytes: header, fileSize } = wav({ tag: 1, extensible: false, bits: 16, channels: 1, rate, samples });
    const file = new Uint8Array(fileSize);
    file.set(header);
    const started: number[] = [];
    const context = {
      currentTime: 0,
      destination: {},
      resume: async () => {},
      close: async () => {},
      createBuffer: () => ({ copyToChannel: () => {} }),
      createBufferSource: () => ({ connect: () => {}, start: (at: number) => started.push(at), stop: () => {} }),
    };
    let ranges = 0;
    const originalFetch = globalThis.fetch;
    const originalContext = (globalThis as { AudioContext?: unknown }).AudioContext;
    globalThis.fetch = (async (_url: string, init: { headers: Record<string, string> }) => {
      const [first, last] = (/bytes=(\d+)-(\d+)/.exec(init.headers.Range ?? "") ?? []).slice(1).map(Number) as [number, number];
      ranges += 1;
      // The first stretch of samples (the second range asked for) arrives 0.3 s after it was due.
      if (ranges === 2) context.currentTime += 0.35;
      const body = file.slice(first, Math.min(last, fileSize - 1) + 1);
      return new Response(body, { status: 206, headers: { 'Content-Range': `bytes ${first}-${last}/${fileSize}` } });
    }) as typeof fetch;
    (globalThis as { AudioContext?: unknown }).AudioContext = function FakeAudioContext() {
      return context;
    };
    try {
      const player = new RecordingPlayer('asset://localhost/meeting.wav');
      expect(await player.load()).toBe(6);
      await player.play();
      await expect.poll(() => started.length).toBe(3);
      expect(started[0]).toBeCloseTo(0.35, 6);
      expect(started[1]).toBeCloseTo(2.35, 6);
      expect(started[2]).toBeCloseTo(4.35, 6);
      // The clock reads the position of what is heard: at the first piece's start, nothing has played yet.
      expect(player.currentTime).toBeCloseTo(0, 6);
      player.dispose();
    } finally {
      globalThis.fetch = originalFetch;
      (globalThis as { AudioContext?: unknown }).AudioContext = originalContext;
    }
  });
});
