// The stale-connection line of both views.

/** Shown while the shell answers nothing, so that a frozen view is not taken for a live one. */
export function StaleLine() {
  return (
    <p class="stale-line" role="alert">
      连接中断，正在重试…
    </p>
  );
}
