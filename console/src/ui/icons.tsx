// Small inline icons (SVG, no external files); every icon button carries its own label.

const svg = (d: string) => (
  <svg class="icon" viewBox="0 0 24 24" aria-hidden="true" focusable="false">
    <path d={d} fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" />
  </svg>
);

export const MicIcon = () => svg('M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3zM5 11a7 7 0 0 0 14 0M12 18v3');
export const SpeakerIcon = () => svg('M4 9h4l5-4v14l-5-4H4zM17 9a4 4 0 0 1 0 6');
export const MutedIcon = () => svg('M4 9h4l5-4v14l-5-4H4zM17 9l5 6M22 9l-5 6');
export const WindowIcon = () => svg('M3 5h18v12H3zM8 21h8');
export const GearIcon = () => svg('M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2');
export const CloseIcon = () => svg('M6 6l12 12M18 6L6 18');
export const BackIcon = () => svg('M15 5l-7 7 7 7');
export const BookIcon = () => svg('M4 4h10a4 4 0 0 1 4 4v12H8a4 4 0 0 1-4-4zM4 16a4 4 0 0 1 4-4h10');
export const VoiceIcon = () => svg('M3 12h2M7 8v8M11 5v14M15 8v8M19 11v2');
export const EarIcon = () => svg('M7 10a5 5 0 0 1 10 0c0 3-3 4-3 7a3 3 0 0 1-6 0');
export const SwapIcon = () => svg('M7 7h13l-4-4M17 17H4l4 4');
