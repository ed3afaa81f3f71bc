// The terminal window's `showToast`, wired to sonner, the shared centre and the player.
import { toast } from 'sonner';
import { notificationCentre, type ToastKind } from './notificationCentre';
import { createShowToast, type ToastPresenter } from './showToast';
import { getSoundPlayer } from './soundPlayer';

const presentWithSonner: ToastPresenter = (message: string, kind: ToastKind) => {
  switch (kind) {
    case 'success':
      toast.success(message);
      break;
    case 'error':
      toast.error(message);
      break;
    case 'warning':
      toast.warning(message);
      break;
    case 'info':
      toast.info(message);
      break;
    case 'loading':
      toast.loading(message);
      break;
    default:
      toast(message);
  }
};

export const showToast = createShowToast({
  centre: notificationCentre,
  sounds: { play: (name) => getSoundPlayer().play(name) },
  present: presentWithSonner,
});
