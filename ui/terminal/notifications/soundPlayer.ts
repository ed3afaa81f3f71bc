// Short order sounds. Browsers only allow playback after a user action, so the shell
// calls `initialize` on the first click or key press; it warms every clip up silently.
export type SoundName = 'filled' | 'rejected' | 'cancelled' | 'error';

export const SOUND_ASSETS: Readonly<Record<SoundName, string>> = {
  filled: '/sounds/order-filled.mp3',
  rejected: '/sounds/order-rejected.mp3',
  cancelled: '/sounds/order-cancelled.mp3',
  error: '/sounds/error.mp3',
};

const VOLUME = 0.5;

/** The part of HTMLAudioElement the player uses. */
export interface AudioLike {
  volume: number;
  currentTime: number;
  preload: string;
  play(): Promise<void> | void;
  pause(): void;
}

export interface SoundPlayer {
  initialize(): Promise<void>;
  play(name: string): void;
  setEnabled(enabled: boolean): void;
}

function browserAudio(src: string): AudioLike {
  return new Audio(src);
}

export function createSoundPlayer(createAudio: (src: string) => AudioLike = browserAudio): SoundPlayer {
  const sounds = new Map<string, AudioLike>();
  let enabled = true;
  let initialized = false;
  let initializing: Promise<void> | null = null;
  // Sounds asked for while the warm-up runs; the warm-up must not mute or stop them.
  const playedDuringWarmUp = new Set<string>();

  try {
    for (const [name, src] of Object.entries(SOUND_ASSETS)) {
      const audio = createAudio(src);
      audio.preload = 'auto';
      audio.volume = VOLUME;
      sounds.set(name, audio);
    }
    console.log('✅ Sounds loaded:', [...sounds.keys()]);
  } catch (error) {
    console.error('❌ Error loading sounds:', error);
    sounds.clear();
    enabled = false;
  }

  const warmUp = async () => {
    try {
      for (const [name, audio] of sounds) {
        if (playedDuringWarmUp.has(name)) continue;
        audio.volume = 0;
        await audio.play();
        if (playedDuringWarmUp.has(name)) continue;
        audio.pause();
        audio.currentTime = 0;
        audio.volume = VOLUME;
      }
      initialized = true;
      console.log('✅ Sound system initialized');
    } catch (error) {
      for (const audio of sounds.values()) audio.volume = VOLUME;
      console.error('❌ Sound initialization failed:', error);
    } finally {
      initializing = null;
      playedDuringWarmUp.clear();
    }
  };

  const player: SoundPlayer = {
    initialize() {
      if (initialized || sounds.size === 0) return Promise.resolve();
      initializing ??= warmUp();
      return initializing;
    },

    play(name) {
      if (!enabled) {
        console.debug('Sounds disabled');
        return;
      }
      if (!initialized) void player.initialize();
      const audio = sounds.get(name);
      if (!audio) {
        console.warn('Sound not found:', name);
        return;
      }
      if (initializing) playedDuringWarmUp.add(name);
      try {
        console.log('🔊 Playing sound:', name);
        audio.volume = VOLUME;
        audio.currentTime = 0;
        Promise.resolve(audio.play()).then(
          () => console.log('✅ Sound played:', name),
          (error: unknown) => {
            if (error instanceof Error && error.name === 'NotAllowedError') console.warn('⚠️ Sound play prevented:', error.message);
            else console.error('❌ Sound error:', error);
          },
        );
      } catch (error) {
        console.error('❌ Sound error:', error);
      }
    },

    setEnabled(value) {
      enabled = value && sounds.size > 0;
    },
  };
  return player;
}

let sharedPlayer: SoundPlayer | null = null;

/** Created on first use so merely importing this module never touches audio. */
export function getSoundPlayer(): SoundPlayer {
  sharedPlayer ??= createSoundPlayer();
  return sharedPlayer;
}
