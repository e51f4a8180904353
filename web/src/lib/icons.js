// Line icons: one path of a 256 by 256 drawing, filled with the current text colour.
import { h } from 'preact';

export function icon(path, size = 20) {
  return h('svg', {
    xmlns: 'http://www.w3.org/2000/svg',
    viewBox: '0 0 256 256',
    width: size,
    height: size,
    fill: 'currentColor',
    'aria-hidden': 'true',
    focusable: 'false',
  }, h('path', { d: path }));
}

const PLUS = 'M224 128a8 8 0 0 1-8 8h-80v80a8 8 0 0 1-16 0v-80H40a8 8 0 0 1 0-16h80V40a8 8 0 0 1 16 0v80h80a8 8 0 0 1 8 8Z';
const CLOSE = 'M205.66 194.34a8 8 0 0 1-11.32 11.32L128 139.31l-66.34 66.35a8 8 0 0 1-11.32-11.32L116.69 128 50.34 61.66a8 8 0 0 1 11.32-11.32L128 116.69l66.34-66.35a8 8 0 0 1 11.32 11.32L139.31 128Z';
const CHECK = 'M229.66 77.66l-128 128a8 8 0 0 1-11.32 0l-56-56a8 8 0 0 1 11.32-11.32L96 188.69 218.34 66.34a8 8 0 0 1 11.32 11.32Z';
const MINUS = 'M224 128a8 8 0 0 1-8 8H40a8 8 0 0 1 0-16h176a8 8 0 0 1 8 8Z';
const SQUARE = 'M208 32H48a16 16 0 0 0-16 16v160a16 16 0 0 0 16 16h160a16 16 0 0 0 16-16V48a16 16 0 0 0-16-16Zm0 176H48V48h160Z';

export const plusIcon = (size) => icon(PLUS, size);
export const closeIcon = (size) => icon(CLOSE, size);
export const checkIcon = (size) => icon(CHECK, size);
export const minusIcon = (size) => icon(MINUS, size);
export const squareIcon = (size) => icon(SQUARE, size);

const MICROPHONE = 'M128 176a48.05 48.05 0 0 0 48-48V64a48 48 0 0 0-96 0v64a48.05 48.05 0 0 0 48 48ZM96 64a32 32 0 0 1 64 0v64a32 32 0 0 1-64 0Zm40 143.6V232a8 8 0 0 1-16 0v-24.4A80.11 80.11 0 0 1 48 128a8 8 0 0 1 16 0 64 64 0 0 0 128 0 8 8 0 0 1 16 0 80.11 80.11 0 0 1-72 79.6Z';
const CURSOR_CLICK = 'M88 24v-8a8 8 0 0 1 16 0v8a8 8 0 0 1-16 0ZM16 104h8a8 8 0 0 0 0-16h-8a8 8 0 0 0 0 16Zm108.42-64.84a8 8 0 0 0 10.74-3.58l8-16a8 8 0 0 0-14.31-7.16l-8 16a8 8 0 0 0 3.57 10.74Zm-96 81.69l-16 8a8 8 0 0 0 7.16 14.31l16-8a8 8 0 1 0-7.16-14.31ZM219.31 184a16 16 0 0 1 0 22.63l-12.68 12.68a16 16 0 0 1-22.63 0L132.7 168 115 214.09c0 .1-.08.21-.13.32a15.83 15.83 0 0 1-14.6 9.59h-.79a15.83 15.83 0 0 1-14.41-11L32.8 52.92A16 16 0 0 1 52.92 32.8L213 85.07a16 16 0 0 1 1.41 29.8l-.32.13L168 132.69Zm-11.31 11.3L156.71 144a16 16 0 0 1 4.9-26.37l46-17.67L48 48l52.36 159.67 17.67-46A16 16 0 0 1 144.39 157a16.2 16.2 0 0 1 3.29-.34 16 16 0 0 1 11.32 4.7L195.31 208Z';
const SPINNER = 'M136 32v32a8 8 0 0 1-16 0V32a8 8 0 0 1 16 0Zm88 88h-32a8 8 0 0 0 0 16h32a8 8 0 0 0 0-16Zm-45.09 47.6a8 8 0 0 0-11.31 11.31l22.62 22.63a8 8 0 0 0 11.32-11.32ZM128 184a8 8 0 0 0-8 8v32a8 8 0 0 0 16 0v-32a8 8 0 0 0-8-8Zm-50.91-16.4l-22.63 22.62a8 8 0 0 0 11.32 11.32l22.62-22.63a8 8 0 0 0-11.31-11.31ZM72 128a8 8 0 0 0-8-8H32a8 8 0 0 0 0 16h32a8 8 0 0 0 8-8Zm-5.82-73.54a8 8 0 0 0-11.32 11.32L77.49 88.4A8 8 0 0 0 88.8 77.09Z';

export const microphoneIcon = (size) => icon(MICROPHONE, size);
export const cursorClickIcon = (size) => icon(CURSOR_CLICK, size);
export const spinnerIcon = (size) => icon(SPINNER, size);
