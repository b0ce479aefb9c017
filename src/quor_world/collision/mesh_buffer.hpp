#pragma once

#include <array>
#include <cstddef>

#include "quor_world/core/word_record.hpp"

// The collision mesh's buffer: one little-endian byte list holding a 96-byte header, then the
// point records, the link records, the triangle records, the neighbour lists and the triangle
// lists. Every cross reference is a byte offset from the buffer's start. The positions below are
// byte offsets: of a header field from the buffer's start, of a record field from its record's.
namespace quor_world::mesh_buffer {

using word_record::Extent;

// Header.
inline constexpr std::size_t point_count = 0;        // u32 P
inline constexpr std::size_t triangle_count = 4;     // u32 T
inline constexpr std::size_t one_first = 8;          // u32 1
inline constexpr std::size_t one_second = 12;        // u32 1
inline constexpr std::size_t identity = 16;          // 4x4 identity, f32 row by row (64 bytes)
inline constexpr std::size_t unit_scale = 80;        // f32 1.0
inline constexpr std::size_t point_records_offset = 84;    // u32: where the point records start
inline constexpr std::size_t triangle_records_offset = 88;  // u32: where the triangle records start
inline constexpr std::size_t smallest_extent = 92;   // f32: smallest |coordinate| of the points' bounding box
inline constexpr std::size_t header_size = 96;

// Point record k, at header_size + point_record × k.
inline constexpr std::size_t point_position = 0;     // x, y, z, w (four f32)
inline constexpr std::size_t point_link = 16;        // u32: offset of link record k
inline constexpr std::size_t point_incident_count = 20;  // u32: triangles that use the point
inline constexpr std::size_t point_incident_list = 24;   // u32: offset of its triangle list
inline constexpr std::size_t point_record = 32;      // bytes 28-31 hold the fill byte

// Link record k, after the point records.
inline constexpr std::size_t link_neighbour_count = 0;  // u32
inline constexpr std::size_t link_neighbour_list = 4;   // u32: offset of its neighbour list
inline constexpr std::size_t link_record = 16;          // bytes 8-15 hold the fill byte

// Triangle record t, after the link records.
inline constexpr std::size_t triangle_normal = 0;    // unit normal (four f32)
inline constexpr std::size_t triangle_points = 16;   // three u32 point indices
inline constexpr std::size_t triangle_record = 32;   // bytes 28-31 hold the fill byte

inline constexpr std::array<Extent, 9> header_layout{{{point_count, point_count + 4},
                                                      {triangle_count, triangle_count + 4},
                                                      {one_first, one_first + 4},
                                                      {one_second, one_second + 4},
                                                      {identity, identity + 64},
                                                      {unit_scale, unit_scale + 4},
                                                      {point_records_offset, point_records_offset + 4},
                                                      {triangle_records_offset, triangle_records_offset + 4},
                                                      {smallest_extent, smallest_extent + 4}}};
inline constexpr std::array<Extent, 4> point_layout{{{point_position, point_position + 16},
                                                     {point_link, point_link + 4},
                                                     {point_incident_count, point_incident_count + 4},
                                                     {point_incident_list, point_incident_list + 4}}};
inline constexpr std::array<Extent, 2> link_layout{
    {{link_neighbour_count, link_neighbour_count + 4}, {link_neighbour_list, link_neighbour_list + 4}}};
inline constexpr std::array<Extent, 2> triangle_layout{
    {{triangle_normal, triangle_normal + 16}, {triangle_points, triangle_points + 12}}};
static_assert(word_record::fits(header_layout, header_size / 4) && word_record::disjoint(header_layout));
static_assert(word_record::fits(point_layout, point_record / 4) && word_record::disjoint(point_layout));
static_assert(word_record::fits(link_layout, link_record / 4) && word_record::disjoint(link_layout));
static_assert(word_record::fits(triangle_layout, triangle_record / 4) && word_record::disjoint(triangle_layout));

}  // namespace quor_world::mesh_buffer
