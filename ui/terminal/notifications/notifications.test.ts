import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createNotificationCentre, getBadgeText } from './notificationCentre';
import {
  cancelledNotification,
  filledNotification,
  finalStatusNotification,
  orderSentNotification,
  rejectedNotification,
  straddleSentNotification,
} from './orderNotifications';
import { createShowToast } from './showToast';
import { createSoundPlayer, type AudioLike } from './soundPlayer';

beforeEach(() => {
  for (const level of ['log', 'warn', 'error', 'debug'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

describe('showToast', () => {
  it.each([
    { kind: 'error', sound: undefined, played: ['error'] },
    { kind: 'error', sound: 'rejected' as const, played: ['rejected'] },
    { kind: 'success', sound: 'filled' as const, played: ['filled'] },
    { kind: 'info', sound: undefined, played: [] },
  ])('$kind with sound $sound plays $played', ({ kind, sound, played }) => {
    const centre = createNotificationCentre();
    const play = vi.fn();
    const present = vi.fn();
    createShowToast({ centre, sounds: { play }, present })('Order failed', kind, sound);
    expect(play.mock.calls.map((call) => call[0])).toEqual(played);
    expect(present).toHaveBeenCalledWith('Order failed', kind);
    expect(centre.getNotifications()[0]).toMatchObject({ message: 'Order failed', type: kind, read: false });
    expect(console.log).toHaveBeenCalledWith(`[${kind.toUpperCase()}] Order failed`);
  });

  it('defaults to a success toast', () => {
    const present = vi.fn();
    createShowToast({ centre: createNotificationCentre(), sounds: { play: vi.fn() }, present })('Saved');
    expect(present).toHaveBeenCalledWith('Saved', 'success');
  });
});

describe('notification centre', () => {
  it('keeps 200 entries, newest first, and counts every unread addition', () => {
    const centre = createNotificationCentre(() => 1000);
    const listener = vi.fn();
    const unsubscribe = centre.subscribe(listener);
    for (let n = 1; n <= 201; n += 1) centre.add(`message ${n}`, 'info');
    const list = centre.getNotifications();
    expect(list).toHaveLength(200);
    expect(list[0]).toMatchObject({ message: 'message 201', time: new Date(1000) });
    // Every entry of the same millisecond keeps its own id, so the list's keys never collide.
    expect(new Set(list.map((entry) => entry.id)).size).toBe(list.length);
    expect(list.at(-1)!.message).toBe('message 2');
    expect(centre.getUnreadCount()).toBe(201);
    expect(getBadgeText(centre.getUnreadCount())).toBe('99+');
    expect(listener).toHaveBeenCalledTimes(201);
    centre.markAllRead();
    expect([centre.getUnreadCount(), centre.getNotifications().every((entry) => entry.read)]).toEqual([0, true]);
    expect(getBadgeText(0)).toBeNull();
    centre.add('after opening', 'warning');
    expect(getBadgeText(centre.getUnreadCount())).toBe('1');
    unsubscribe();
    centre.clearAll();
    expect([centre.getNotifications(), centre.getUnreadCount()]).toEqual([[], 0]);
    expect(listener).toHaveBeenCalledTimes(203);
  });
});

describe('order notification texts', () => {
  const leg = { side: 'BUY', quantity: 65, strike: 23500, optionType: 'CE', underlying: 'NIFTY' };
  it.each([
    { name: 'order sent', made: orderSentNotification(leg), text: '🟢 BUY 65 NIFTY 23500 CE - Order Sent', kind: 'info', sound: undefined },
    { name: 'sell sent', made: orderSentNotification({ ...leg, side: 'SELL', underlying: 'SENSEX' }), text: '🔴 SELL 65 SENSEX 23500 CE - Order Sent', kind: 'info', sound: undefined },
    { name: 'straddle', made: straddleSentNotification({ side: 'SELL', strike: 26000, quantity: 130 }), text: '📊 SELL Straddle @ 26000 (130 qty) - Order Sent', kind: 'info', sound: undefined },
    { name: 'filled', made: filledNotification({ ...leg, fillPrice: 102.5 }), text: '🟢 BUY 65 NIFTY 23500 CE @ ₹102.50', kind: 'success', sound: 'filled' },
    { name: 'filled without price', made: filledNotification({ ...leg, fillPrice: 0 }), text: '🟢 BUY 65 NIFTY 23500 CE', kind: 'success', sound: 'filled' },
    { name: 'rejected', made: rejectedNotification(leg, 'Insufficient margin'), text: '❌ BUY 65 NIFTY 23500 CE Rejected: Insufficient margin', kind: 'error', sound: 'rejected' },
    { name: 'rejected without strike', made: rejectedNotification({ ...leg, strike: null }), text: '❌ Order Rejected', kind: 'error', sound: 'rejected' },
    { name: 'rejected without strike, with reason', made: rejectedNotification({ ...leg, strike: null }, 'RMS'), text: '❌ Order Rejected: RMS', kind: 'error', sound: 'rejected' },
    { name: 'rejected without side', made: rejectedNotification({ ...leg, side: undefined }), text: '❌  65 NIFTY 23500 CE Rejected', kind: 'error', sound: 'rejected' },
    { name: 'cancelled', made: cancelledNotification(leg), text: '⚠️ BUY 65 NIFTY 23500 CE Cancelled', kind: 'warning', sound: 'cancelled' },
    { name: 'cancelled without type', made: cancelledNotification({ ...leg, optionType: null }, 'by user'), text: '⚠️ Order Cancelled: by user', kind: 'warning', sound: 'cancelled' },
    { name: 'leg without underlying', made: orderSentNotification({ ...leg, underlying: undefined }), text: '🟢 BUY 65 23500 CE - Order Sent', kind: 'info', sound: undefined },
  ])('$name', ({ made, text, kind, sound }) => {
    expect(made).toEqual(sound ? { text, kind, sound } : { text, kind });
  });

  it('maps final statuses to their notification', () => {
    expect(finalStatusNotification({ ...leg, status: 'Canceled', cancelRejectReason: 'x' })?.text).toBe('⚠️ BUY 65 NIFTY 23500 CE Cancelled: x');
    expect(finalStatusNotification({ ...leg, status: 'New' })).toBeNull();
  });
});

class FakeAudio implements AudioLike {
  static refuse: Error | null = null;
  volume = 1;
  currentTime = 3;
  preload = '';
  playing = false;
  readonly plays: number[] = [];
  constructor(readonly src: string) {}
  play(): Promise<void> {
    this.plays.push(this.volume);
    if (FakeAudio.refuse) return Promise.reject(FakeAudio.refuse);
    this.playing = true;
    return Promise.resolve();
  }
  pause(): void {
    this.playing = false;
  }
}

describe('sound player', () => {
  beforeEach(() => {
    FakeAudio.refuse = null;
  });

  function makePlayer() {
    const audios = new Map<string, FakeAudio>();
    const player = createSoundPlayer((src) => {
      const audio = new FakeAudio(src);
      audios.set(src, audio);
      return audio;
    });
    return { player, audio: (src: string) => audios.get(src)! };
  }

  it('loads the four sounds and warms them up silently', async () => {
    const { player, audio } = makePlayer();
    expect(console.log).toHaveBeenCalledWith('✅ Sounds loaded:', ['filled', 'rejected', 'cancelled', 'error']);
    await player.initialize();
    const filled = audio('/sounds/order-filled.mp3');
    expect(filled).toMatchObject({ plays: [0], volume: 0.5, currentTime: 0, playing: false, preload: 'auto' });
    expect(console.log).toHaveBeenCalledWith('✅ Sound system initialized');
  });

  it('plays from the start, and a sound asked for during the warm-up is not stopped by it', async () => {
    const { player, audio } = makePlayer();
    player.play('filled');
    await new Promise((resolve) => setTimeout(resolve, 0));
    const filled = audio('/sounds/order-filled.mp3');
    expect(filled.playing).toBe(true);
    expect(filled.volume).toBe(0.5);
    expect(console.log).toHaveBeenCalledWith('🔊 Playing sound:', 'filled');
    expect(console.log).toHaveBeenCalledWith('✅ Sound played:', 'filled');
    expect(console.log).toHaveBeenCalledWith('✅ Sound system initialized');
  });

  it('reports a refused playback and an unknown name', async () => {
    const { player } = makePlayer();
    FakeAudio.refuse = Object.assign(new Error('user has not interacted'), { name: 'NotAllowedError' });
    player.play('error');
    player.play('applause');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(console.warn).toHaveBeenCalledWith('⚠️ Sound play prevented:', 'user has not interacted');
    expect(console.warn).toHaveBeenCalledWith('Sound not found:', 'applause');
    expect(console.error).toHaveBeenCalledWith('❌ Sound initialization failed:', FakeAudio.refuse);
  });

  it('stays silent when the sounds cannot be loaded', () => {
    const player = createSoundPlayer(() => {
      throw new ReferenceError('Audio is not defined');
    });
    expect(console.error).toHaveBeenCalledWith('❌ Error loading sounds:', expect.any(ReferenceError));
    player.play('filled');
    expect(console.debug).toHaveBeenCalledWith('Sounds disabled');
  });
});
