// Keeps the back end's copy of a page's hit box current: the hover tracker lets the pointer
// through everywhere else, so a box that moved without being reported leaves the visible part
// dead and an invisible part blocking clicks.
import { useEffect, useLayoutEffect, useRef } from 'preact/hooks';

// Calls report({x, y, width, height}, ratio) with the element's box in CSS pixels and the
// display's device-pixel ratio whenever the box changes size or place: at mount, on a size
// change, on a window resize and after any render that moved it (a new screen edge or side
// moves the box without resizing it). The same box is not reported twice in a row.
export function useHitBox(ref, report) {
  const last = useRef('');
  const measure = useRef(null);
  measure.current = () => {
    const element = ref.current;
    if (!element) return;
    const { x, y, width, height } = element.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const key = [x, y, width, height, ratio].join(' ');
    if (key === last.current) return;
    last.current = key;
    report({ x, y, width, height }, ratio);
  };
  // The first report comes from the size observer's first callback, a frame after mount, once the
  // page's listeners are registered (the back end may answer the first box with an event).
  const mounted = useRef(false);
  useLayoutEffect(() => {
    if (mounted.current) measure.current();
    mounted.current = true;
  });
  useEffect(() => {
    const check = () => measure.current();
    const sizes = new ResizeObserver(check);
    if (ref.current) sizes.observe(ref.current);
    window.addEventListener('resize', check);
    return () => {
      sizes.disconnect();
      window.removeEventListener('resize', check);
    };
  }, []);
}
