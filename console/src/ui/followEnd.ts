// Keeps a scrolling view at its end while its content grows (a draft wrapping onto a new
// line, a second card appearing, the window getting narrower), unless the user has scrolled
// away from the end; scrolling back to the end resumes following.

import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

/** How close to the end, in CSS pixels, still counts as at the end. */
const SLACK = 4;

export function useFollowEnd<T extends HTMLElement>() {
  const view = useRef<T>(null);
  const atEnd = useRef(true);
  const height = useRef(0);

  const follow = () => {
    const el = view.current;
    if (!el) return;
    if (el.scrollHeight > height.current && atEnd.current) el.scrollTop = el.scrollHeight;
    height.current = el.scrollHeight;
  };

  // After every render: the content may have grown.
  useLayoutEffect(follow);

  useEffect(() => {
    const el = view.current;
    if (!el) return;
    const onScroll = () => {
      atEnd.current = el.scrollTop + el.clientHeight >= el.scrollHeight - SLACK;
    };
    el.addEventListener('scroll', onScroll, { passive: true });
    // Growth without a render: text re-wrapping when the window is resized.
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(follow);
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', onScroll);
      observer?.disconnect();
    };
  }, []);

  return view;
}
