// The one path every user-facing message takes: console, notification centre, sound,
// toast. Errors are always heard.
import type { NotificationCentre, ToastKind } from './notificationCentre';
import type { SoundName } from './soundPlayer';

export type ToastPresenter = (message: string, kind: ToastKind) => void;
export type ShowToast = (message: string, kind?: ToastKind, sound?: SoundName) => void;

export interface ToastDependencies {
  centre: Pick<NotificationCentre, 'add'>;
  sounds: { play(name: string): void };
  present: ToastPresenter;
}

export function createShowToast({ centre, sounds, present }: ToastDependencies): ShowToast {
  return (message, kind = 'success', sound) => {
    console.log(`[${kind.toUpperCase()}] ${message}`);
    centre.add(message, kind);
    if (sound) sounds.play(sound);
    present(message, kind);
    if (kind === 'error' && !sound) sounds.play('error');
  };
}
