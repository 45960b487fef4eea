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
}

export interface Job {
  id: string;
  label: string;
  status: "running" | "completed" | "failed";
  processed: number;
  total: number;
  percent: number;
  eta_seconds: number | null;
  expected_end: string;
  result: { checked?: unknown[]; cached?: unknown[]; errors?: unknown[] } | null;
  error: string;
  started_at: string;
  current_date?: string;
  current_route?: string;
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
