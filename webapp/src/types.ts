// Shapes of the JSON the loopback API sends; only the keys the screens use.
export interface Sailing {
  id?: number;
  travel_date: string;
  origin: string;
  destination: string;
  departure_time: string;
  arrival_time?: string;
  voyage_number?: string;
  status_code: string;
  status?: string;
  change_summary?: string;
  fetched_at?: string;
  [key: string]: unknown;
}

export interface Booking {
  id: number;
  booking_number?: string;
  departure_date: string;
  departure_time: string;
  origin_name: string;
  destination_name: string;
  origin_code?: string;
  destination_code?: string;
  sailings: Sailing[];
  query_checked_at: string;
  [key: string]: unknown;
}

export interface Watch {
  id: number;
  travel_date: string;
  origin: string;
  destination: string;
  departure_time: string;
  interval_minutes: number;
  last_checked_at?: string;
  last_status?: string;
}

export interface Policy {
  configured: boolean;
  checked_at?: string;
  service_state?: string;
  service_message?: string;
  service_valid_until?: string;
  online_allowed: boolean;
  app_allowed: boolean;
  shutdown_pending: boolean;
  from_cache?: boolean;
  error?: string;
}

export interface Task {
  name: string;
  enabled: boolean;
  trigger: string;
  // The interval as a person says it ("alle 10 Minuten"), beside the technical trigger.
  trigger_text?: string;
  start?: string;
  last_run?: string;
  next_run?: string;
  last_result?: string | number;
  action?: string;
  start_when_available?: boolean;
}

export interface TaskRun {
  started_at: string;
  finished_at: string;
  task_name: string;
  success: boolean | number;
  checked_items: number;
  changed_items: number;
  error_count: number;
  summary: string;
}

export interface Settings {
  booking_username: string;
  password_saved: boolean;
  booking_history_days: number;
  watch_interval_minutes: number;
  credential_source: string;
  credential_target: string;
  expert_mode: boolean;
}

export interface StateDocument {
  app: { name: string; version: string; installation_id: string; today: string };
  csrf_token: string;
  bookings: Booking[];
  watches: Watch[];
  service_policy: Policy;
  tasks: Task[];
  task_runs: TaskRun[];
  settings: Settings;
  account_setup: { complete: boolean; credential_candidates: { target: string; username: string }[] };
  intervals: { minutes: number; label: string }[];
  running_job?: RunningJob | null;
  last_error?: string;
  platform_words?: PlatformWords;
  watch_health?: WatchHealth;
  harbors?: { code: string; name: string }[];
  status_labels?: { code: string; label: string; compact: string }[];
  // Every departure time text of the document, as the server reads it.
  clock_times?: Record<string, ClockTime>;
}

export interface ClockTime {
  minutes: number | null;
  display: string;
}

// GET /api/status: what changes without the user.
export type StatusDocument = Pick<StateDocument, "service_policy" | "running_job" | "watch_health">;

export type Verdict = "sieht" | "eingeschränkt" | "blind";
// What a reason's button does; "" is a reason without one.
export type HealthFix = "install_task" | "enter_password" | "setup_mail" | "setup_channels" | "";

export interface HealthReason {
  code: string;
  severity: Exclude<Verdict, "sieht">;
  text: string;
  fix: HealthFix;
  fix_label: string;
}

export interface WatchHealth {
  verdict: Verdict;
  // One German line, ready to show.
  sentence: string;
  // Blinding ones first.
  reasons: HealthReason[];
  last_success: string;
  failed_runs_since_success: number;
  last_error: string;
  task_exists: boolean;
  task_next_run: string;
  account_password: boolean;
  mail_ready: boolean;
  ntfy_ready?: boolean;
  webhook_ready?: boolean;
  online_paused: boolean;
  active_watches: number;
}

// The notification mailbox as the server shows it: never a password, only whether one is stored.
export interface MailSettings {
  configured: boolean;
  sender_address: string;
  smtp_server: string;
  smtp_port: number;
  smtp_username: string;
  password_saved: boolean;
  credential_target: string;
}

// The push and the webhook as the server shows them: never the token, the webhook's address only up to its host.
export interface NtfyChannel {
  enabled: boolean;
  server: string;
  topic: string;
  token_saved: boolean;
  ready: boolean;
}

export interface WebhookChannel {
  enabled: boolean;
  url: string;
  url_saved: boolean;
  ready: boolean;
}

export interface ChannelsDocument {
  ntfy: NtfyChannel;
  webhook: WebhookChannel;
}

export interface ChannelTestAnswer {
  delivered: boolean;
  channel: "ntfy" | "webhook";
  to: string;
  title: string;
}

export interface TestMailAnswer {
  sent: boolean;
  recipient: string;
  subject: string;
}

// The names of this system's own facilities, so no text speaks of another system's.
export interface PlatformWords {
  system: string;
  credential_store: string;
  task: string;
  scheduler: string;
  check_program: string;
  program: string;
}

export interface JobFailure {
  date: string;
  route: string;
  reason: string;
  text: string;
}

export interface JobResult {
  checked?: unknown[];
  cached?: unknown[];
  errors?: unknown[];
  failures?: JobFailure[];
}

export interface Job {
  id: string;
  label: string;
  status: "running" | "completed" | "completed_with_errors" | "failed";
  processed: number;
  total: number;
  percent: number;
  eta_seconds: number | null;
  expected_end: string;
  result: JobResult | null;
  error: string;
  started_at: string;
  current_date?: string;
  current_route?: string;
}

export interface RunningJob extends Job {
  job_id: string;
}

export interface WatchAnswer {
  result: { action: string; added?: number; updated?: number; removed?: number; skipped?: number };
  message?: string;
}

export interface ScheduleRecord {
  booking_id: number;
  sailings: Sailing[];
  query_checked_at: string;
  refreshed_online: boolean;
  cache_limit_used: boolean;
  refresh_minutes: number;
  service_paused: string;
}
