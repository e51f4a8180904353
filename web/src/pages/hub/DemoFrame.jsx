// A 1,280 by 800 cloud page shown scaled to the width of its box; it takes no input.
import { useEffect, useRef, useState } from 'preact/hooks';

const WIDTH = 1280;

export function DemoFrame({ src }) {
  const box = useRef(null);
  const [scale, setScale] = useState(0.5);
  useEffect(() => {
    const observer = new ResizeObserver(([entry]) => setScale(entry.contentRect.width / WIDTH));
    observer.observe(box.current);
    return () => observer.disconnect();
  }, []);
  return (
    <div class="hub-demo" ref={box} style={{ '--s': scale }}>
      <iframe src={src} title="Create an agent demo" tabIndex={-1} />
    </div>
  );
}
