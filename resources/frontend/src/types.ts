// The records the program's commands answer with and take, in their JSON shapes.

export interface Word {
  word: string;
  start: number;
  end: number;
  confidence: number;
  speaker?: string;
}

export interface Segment {
  id: number;
  start: number;
  end: number;
  text: string;
  words: Word[];
  speaker?: string;
}

export interface TranscriptionResult {
  words: Word[];
  segments: Segment[];
  language: string;
}

export interface ResumeInfo {
  file_path: string;
  model_name: string;
  chunks_total: number;
  chunks_completed: number;
}

export interface TranscriptionProgress {
  stage: string;
  percent: number;
  message: string;
}

export interface ModelInfo {
  name: string;
  path: string;
  size_bytes: number;
  kind: "whisper" | "llm" | string;
}

export interface VideoInfo {
  duration: number;
  size: number;
  format: string;
  width: number;
  height: number;
  codec: string;
  fps: number;
}

export interface FeatureRow {
  name: string;
  description: string;
  est_size: string;
}

export interface MlStatus {
  catalog: FeatureRow[];
  features: Record<string, { installed: boolean; installing: boolean }>;
}

export interface CaptionStyle {
  font_name?: string;
  font_size?: number;
  font_color?: string;
  bold?: boolean;
}

/** A stretch of the input, in seconds, that an export keeps. */
export type KeepSegment = [number, number];
