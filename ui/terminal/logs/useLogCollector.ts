import { useEffect, useState } from 'react';
import { isInsideHost, listenHost } from '../../services/host';
import { getServiceAddresses } from '../../services/serviceAddresses';
import { browserTimers } from '../charts/straddleSeries';
import { createLogCollector, type LogCollector } from './logCollector';
import { connectHostLogs, connectLogSocket, logStreamUrlFor, type LogSocket } from './logSources';

function openBrowserSocket(url: string): LogSocket {
  const ws = new WebSocket(url);
  const socket: LogSocket = { onopen: null, onclose: null, onmessage: null, close: () => ws.close() };
  ws.onopen = (event) => socket.onopen?.(event);
  ws.onclose = (event) => socket.onclose?.(event);
  ws.onmessage = (event) => socket.onmessage?.({ data: event.data });
  return socket;
}

/**
 * One collector for the life of the component that calls this (the top bar), connected to
 * the host's log events inside the host and to the interactive service's log stream in a
 * browser. Unmounting disconnects it and writes out a pending OI summary.
 */
export function useLogCollector(): LogCollector {
  const [collector] = useState(() => createLogCollector({ now: () => Date.now(), timers: browserTimers }));
  useEffect(() => {
    const disconnect = isInsideHost()
      ? connectHostLogs(collector, (handler) => listenHost('sidecar-log', handler))
      : connectLogSocket(collector, logStreamUrlFor(getServiceAddresses().interactiveBaseUrl), openBrowserSocket);
    return () => {
      disconnect();
      collector.dispose();
    };
  }, [collector]);
  return collector;
}
