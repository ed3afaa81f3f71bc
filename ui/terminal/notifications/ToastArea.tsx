// The toast area: top centre, dark, a close button on each toast, three seconds each,
// stacked without expanding. Colours by kind live in toasts.css.
import { Toaster } from 'sonner';
import './toasts.css';

export function ToastArea() {
  return (
    <Toaster
      position="top-center"
      theme="dark"
      closeButton
      duration={3000}
      expand={false}
      toastOptions={{
        classNames: {
          toast: 'kz-toast',
          success: 'kz-toast-success',
          error: 'kz-toast-error',
          warning: 'kz-toast-warning',
          info: 'kz-toast-info',
          loading: 'kz-toast-loading',
        },
      }}
    />
  );
}
