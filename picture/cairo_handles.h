// Owners of cairo's objects, so that every path out of a drawing releases them.
#pragma once

#include <cairo.h>

#include <memory>

namespace sorvanel::picture {

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using SurfaceHandle = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
using ContextHandle = std::unique_ptr<cairo_t, ContextRelease>;

}  // namespace sorvanel::picture
