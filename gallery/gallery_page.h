// The gallery page's fixed text (gallery/gallery.h writes the rest).
//
//   gallery_style    the style sheet: cards in a grid, one column below 600
//                    pixels, the summary shown at the top, the overlays over
//                    their pictures
//   gallery_script   the script: sort by a fact either way, ranges for every
//                    fact, marks on the first three cards of an order, the
//                    view switch and the copy buttons
//
// The script reads what the page's markup carries: the cards' data-KEY
// attributes; #sort-key, whose options carry data-better ("lower",
// "higher" or "") and data-name; #sort-way ("up" or "down"); the range inputs
// in #filters, each with data-key, data-bound ("min" or "max") and
// data-scale (the shown unit per unit of the fact, 100 for percentages); and
// #cards' data-sort-key and data-sort-way, the order the page starts in.
//
// Its rules, the same as vxlseeds' own: a range keeps the cards whose fact
// is at least its lowest and at most its highest, the limits divided by
// data-scale first (so "1" and "4" in a percentage are --where water>=0.01
// and water<=0.04); a card whose fact is not a number fails every range on
// that fact. Sorting is stable: ties and facts that are not numbers (always
// last) keep the survey's order (data-position). An empty range is no
// range.
#pragma once

namespace vxlforge {

extern const char gallery_style[];
extern const char gallery_script[];

}  // namespace vxlforge
