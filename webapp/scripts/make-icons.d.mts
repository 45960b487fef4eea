export const RECTS: { left: number; top: number; right: number; bottom: number; colour: string }[];
export function svg(): string;
export function png(size: number): Buffer;
