import { getStartupMessage, type StartupPhase } from '../startup/startupPoll';

export function StartScreen({ phase }: { phase: StartupPhase }) {
  const { text, detail } = getStartupMessage(phase);
  return (
    <div className="start-screen" role="status">
      <h1>Kestrel Zudadi</h1>
      <div className="spinner" aria-hidden="true" />
      <p>{text}</p>
      {detail && <p className="hint">{detail}</p>}
    </div>
  );
}
