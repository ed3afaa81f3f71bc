// Request/response calls to the market data service: start-up status, instrument master,
// subscriptions and backtest jobs. Live prices come over the stream, not through here.
import { errorText, globalFetch, requestJson, trimBase, type FetchLike, type JsonOutcome } from './httpJson';
import { getServiceAddresses } from './serviceAddresses';

export type MarketDataAnswer = Record<string, unknown> & { success?: unknown };

export interface Subscription {
  underlying: string;
  expiry: string;
  strike_min: number;
  strike_max: number;
}

export interface MarketDataClientOptions {
  baseUrl?: string;
  fetch?: FetchLike;
}

interface CallPlan {
  path: string;
  method: 'GET' | 'POST';
  body?: unknown;
  /** Failure record for a non-2xx status; without it an error body is the answer. */
  httpError?: (status: number, text: string) => MarketDataAnswer;
  noAnswer: (error: unknown) => MarketDataAnswer;
  logLabel: string;
}

const encode = encodeURIComponent;

const errorRecord = (status: number, text: string): MarketDataAnswer => ({ success: false, error: `HTTP ${status}: ${text}` });
const failedRecord = (error: unknown): MarketDataAnswer => ({ success: false, error: errorText(error) });

export class MarketDataClient {
  private readonly baseUrl: string;
  private readonly fetchImpl: FetchLike;

  constructor(options: MarketDataClientOptions = {}) {
    this.baseUrl = trimBase(options.baseUrl ?? getServiceAddresses().marketDataBaseUrl);
    this.fetchImpl = options.fetch ?? globalFetch;
  }

  private async call(plan: CallPlan): Promise<MarketDataAnswer> {
    const outcome: JsonOutcome = await requestJson(this.fetchImpl, `${this.baseUrl}${plan.path}`, {
      method: plan.method,
      body: plan.body,
      mapHttpErrors: plan.httpError !== undefined,
    });
    if (outcome.kind === 'http-error' && plan.httpError) return plan.httpError(outcome.status, outcome.text);
    if (outcome.kind === 'answer') {
      const body = outcome.body;
      if (typeof body === 'object' && body !== null && !Array.isArray(body)) return body as MarketDataAnswer;
      const error = new Error('answer is not a JSON record');
      console.error(plan.logLabel, error);
      return plan.noAnswer(error);
    }
    const error = outcome.kind === 'no-answer' ? outcome.error : new Error(`HTTP ${outcome.status}`);
    console.error(plan.logLabel, error);
    return plan.noAnswer(error);
  }

  getStatus(): Promise<MarketDataAnswer> {
    return this.call({
      path: '/status',
      method: 'GET',
      httpError: () => ({ success: false, ready: false }),
      noAnswer: (error) => ({ success: false, ready: false, error: errorText(error) }),
      logLabel: 'Status check error:',
    });
  }

  generateMaster(): Promise<MarketDataAnswer> {
    return this.call({ path: '/generate_master', method: 'POST', httpError: errorRecord, noAnswer: failedRecord, logLabel: 'Generate master error:' });
  }

  getUnderlyings(): Promise<MarketDataAnswer> {
    return this.call({ path: '/master/underlyings', method: 'GET', noAnswer: () => ({ success: false, underlyings: [] }), logLabel: 'Get underlyings error:' });
  }

  getExpiries(underlying: string): Promise<MarketDataAnswer> {
    return this.call({
      path: `/master/expiries?underlying=${encode(underlying)}`,
      method: 'GET',
      noAnswer: () => ({ success: false, expiries: [] }),
      logLabel: 'Get expiries error:',
    });
  }

  getStrikeRange(underlying: string, expiry: string): Promise<MarketDataAnswer> {
    return this.call({
      path: `/master/strikes?underlying=${encode(underlying)}&expiry=${encode(expiry)}`,
      method: 'GET',
      noAnswer: () => ({ success: false, min: 0, max: 0 }),
      logLabel: 'Get strike range error:',
    });
  }

  getSavedSubscription(): Promise<MarketDataAnswer> {
    return this.call({ path: '/master/saved_subscription', method: 'GET', noAnswer: () => ({ success: false, saved: false }), logLabel: 'Get saved subscription error:' });
  }

  subscribeInstruments(subscriptions: readonly Subscription[], subscribeOi = false): Promise<MarketDataAnswer> {
    return this.call({
      path: '/subscribe_instruments',
      method: 'POST',
      // Always sent: the service must not guess what an omitted flag means.
      body: { subscriptions, subscribe_oi: subscribeOi === true },
      httpError: errorRecord,
      noAnswer: failedRecord,
      logLabel: 'Subscribe instruments error:',
    });
  }

  getBacktestStrategies(): Promise<MarketDataAnswer> {
    return this.call({ path: '/backtest/strategies', method: 'GET', noAnswer: () => ({ success: false, strategies: [] }), logLabel: 'Get backtest strategies error:' });
  }

  getBacktestExpiries(underlying: string): Promise<MarketDataAnswer> {
    return this.call({
      path: `/backtest/expiries?underlying=${encode(underlying)}`,
      method: 'GET',
      noAnswer: () => ({ success: false, expiries: [] }),
      logLabel: 'Get backtest expiries error:',
    });
  }

  startBacktestJob(jobRequest: Record<string, unknown>): Promise<MarketDataAnswer> {
    return this.call({ path: '/backtest/jobs', method: 'POST', body: jobRequest, httpError: errorRecord, noAnswer: failedRecord, logLabel: 'Start backtest job error:' });
  }

  getBacktestJob(jobId: string): Promise<MarketDataAnswer> {
    return this.call({ path: `/backtest/jobs/${encode(jobId)}`, method: 'GET', httpError: errorRecord, noAnswer: failedRecord, logLabel: 'Get backtest job error:' });
  }

  getBacktestResult(jobId: string): Promise<MarketDataAnswer> {
    return this.call({ path: `/backtest/jobs/${encode(jobId)}/result`, method: 'GET', httpError: errorRecord, noAnswer: failedRecord, logLabel: 'Get backtest result error:' });
  }

  /** Stops a queued or running job; the service keeps its record as "cancelled". */
  cancelBacktestJob(jobId: string): Promise<MarketDataAnswer> {
    return this.call({ path: `/backtest/jobs/${encode(jobId)}/cancel`, method: 'POST', httpError: errorRecord, noAnswer: failedRecord, logLabel: 'Cancel backtest job error:' });
  }
}

export const marketDataClient = new MarketDataClient();
