import { Component, type ErrorInfo, type ReactNode } from 'react';

interface GuardState {
  error: Error | null;
  componentStack: string;
}

/** A drawing error replaces the window with a way out, instead of a blank page. */
export class ErrorScreenGuard extends Component<{ children: ReactNode }, GuardState> {
  override state: GuardState = { error: null, componentStack: '' };

  static getDerivedStateFromError(error: unknown): Partial<GuardState> {
    return { error: error instanceof Error ? error : new Error(String(error ?? '')) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('[ErrorBoundary] Caught error:', error, info);
    this.setState({ componentStack: info.componentStack ?? '' });
  }

  private readonly recover = () => this.setState({ error: null, componentStack: '' });

  override render() {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-screen" role="alert">
        <h1>Something went wrong</h1>
        <p>
          The trading terminal encountered an unexpected error. Your positions and orders on the exchange are
          unaffected.
        </p>
        <pre className="error-message">{error.message || 'Unknown error'}</pre>
        <details>
          <summary>Stack trace</summary>
          <pre>{componentStack}</pre>
        </details>
        <div className="error-actions">
          <button type="button" className="btn btn-primary" onClick={() => window.location.reload()}>
            Reload App
          </button>
          <button type="button" className="btn" onClick={this.recover}>
            Try to Recover
          </button>
        </div>
      </div>
    );
  }
}
