/**
 * The edge of the record view's cards (summary, list, category groups): a
 * hairline ring, not a blurred shadow. The web view, drawing without a
 * graphics card, paints a blurred shadow anew at every step of a scroll:
 * 75 ms a frame for the summary card, 0.3 s to 0.5 s for a list of 10,000
 * rows, whose card is as tall as all its rows.
 */
export const CARD_EDGE = "ring-1 ring-black/5";
