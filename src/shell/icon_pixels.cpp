// Build tool: decodes the window icon once at build time into raw RGBA pixels (8 bits per
// channel, rows from the top, not premultiplied), written as a C++ source, so that start-up
// decodes no image.
//   tavimo-icon-pixels ICON.png OUT.cpp
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tavimo-icon-pixels ICON.png OUT.cpp\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!loaded) {
        std::fprintf(stderr, "tavimo-icon-pixels: %s\n", error->message);
        return 1;
    }
    GdkPixbuf* icon = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    const int w = gdk_pixbuf_get_width(icon), h = gdk_pixbuf_get_height(icon);
    const int stride = gdk_pixbuf_get_rowstride(icon);
    const guchar* pixels = gdk_pixbuf_read_pixels(icon);

    std::ostringstream out;
    out << "// Generated from " << argv[1] << " by tavimo-icon-pixels; do not edit.\n"
        << "#include \"src/shell/assets.h\"\n\nnamespace shell::embedded {\nnamespace {\n"
        << "const unsigned char kPixels[] = {";
    for (int y = 0; y < h; ++y) {
        out << "\n   ";
        for (int x = 0; x < w * 4; ++x) out << ' ' << static_cast<int>(pixels[y * stride + x]) << ',';
    }
    out << "\n};\n}  // namespace\n\napp::Icon window_icon() {\n"
        << "    return {" << w << ", " << h << ", {std::begin(kPixels), std::end(kPixels)}};\n}\n\n"
        << "}  // namespace shell::embedded\n";
    g_object_unref(icon);

    std::ofstream file(argv[2], std::ios::binary);
    file << out.str();
    return file ? 0 : 1;
}
