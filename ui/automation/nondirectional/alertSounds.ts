// The manager's two alert clips: a shift went through, or a sequence failed. Playback can
// be refused before the trader's first click, or by a missing device; neither may disturb a
// sequence, so failures are ignored.
export const ALERT_SOUNDS = {
  success: '/sounds/nd-shift-done.wav',
  error: '/sounds/nd-shift-failed.wav',
} as const;

export type AlertSound = keyof typeof ALERT_SOUNDS;

export interface ClipLike {
  currentTime: number;
  play(): Promise<void> | void;
}

export function createAlertSounds(createClip: (src: string) => ClipLike = (src) => new Audio(src)) {
  const clips = new Map<AlertSound, ClipLike>();
  return {
    play(sound: AlertSound): void {
      try {
        let clip = clips.get(sound);
        if (!clip) clips.set(sound, (clip = createClip(ALERT_SOUNDS[sound])));
        clip.currentTime = 0;
        Promise.resolve(clip.play()).catch(() => {});
      } catch {
        // No audio here; the activity log still says what happened.
      }
    },
  };
}
