// The desktop's text scale, as GTK reports it: gtk-xft-dpi is the text resolution in 1024ths of a
// dot per inch, 96 × 1024 at 100 % (GNOME's "Large text" sets 125 %).
#pragma once

namespace amb {

// The zoom for pages: `xft_dpi` / (96 × 1024), within 0.5 and 3; 1 when it is unset (-1 or 0).
double text_scale(int xft_dpi);

// `size` pixels at `scale`, rounded to the nearest pixel.
int scaled_size(int size, double scale);

}  // namespace amb
