// Where the remote screen sits in the page, and which point of the remote monitor a point
// of the page is. Pure functions; the page's screen module applies them to its canvas.

// The canvas rectangle, in CSS pixels relative to the viewing area, for an image of
// imageW x imageH device pixels.
//  - "fit": the whole image scaled to the area, keeping its shape and centred (bars on
//    the sides or above and below);
//  - "actual": one image pixel per device pixel, centred when smaller than the area and
//    starting at the top left (to be scrolled) when larger.
export function displayRect(mode, areaW, areaH, imageW, imageH, devicePixelRatio = 1) {
  if (!(imageW > 0 && imageH > 0 && areaW > 0 && areaH > 0)) {
    return { left: 0, top: 0, width: 0, height: 0, scale: 0 };
  }
  let width;
  let height;
  if (mode === 'fit') {
    const scale = Math.min(areaW / imageW, areaH / imageH);
    width = imageW * scale;
    height = imageH * scale;
  } else {
    width = imageW / devicePixelRatio;
    height = imageH / devicePixelRatio;
  }
  return {
    left: Math.max(0, (areaW - width) / 2),
    top: Math.max(0, (areaH - height) / 2),
    width,
    height,
    scale: width / imageW,
  };
}

// The fractional position (0..1) on the remote monitor of a page point, given the
// canvas's on-page rectangle (getBoundingClientRect: left, top, width, height; it already
// includes any scrolling). `inside` is false for points off the picture, whose fractions
// are clamped to its edge.
export function pointToFraction(clientX, clientY, rect) {
  if (!(rect.width > 0 && rect.height > 0)) return { x: 0, y: 0, inside: false };
  const x = (clientX - rect.left) / rect.width;
  const y = (clientY - rect.top) / rect.height;
  const inside = x >= 0 && x <= 1 && y >= 0 && y <= 1;
  return { x: Math.min(1, Math.max(0, x)), y: Math.min(1, Math.max(0, y)), inside };
}
