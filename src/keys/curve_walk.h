/* The vanity search's walk over the curve: from a public point K = kG, the points K + jG for
   j = 0, 1, 2, ... a batch at a time, each batch with one shared field inversion. Every point also
   gives five more candidates for free: the endomorphism (beta*x, y) is lambda*P and beta^2*x the
   same for lambda^2, and (x, -y) is -P. The arithmetic is libsecp256k1's own field and group code,
   variable-time: it only ever sees public points, never a key. C, so that the library's internal
   headers, which are not C++, stay inside curve_walk.c. */
#ifndef QUILLMERE_CURVE_WALK_H
#define QUILLMERE_CURVE_WALK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Points in each batch: the walk moves on by this many keys per batch. */
#define QUILLMERE_WALK_BATCH 1025
/* Candidates per point, in this order of forms, for a point P of key t:
   0 (x, y) = t, 1 (beta x, y) = lambda t, 2 (beta^2 x, y) = lambda^2 t,
   3 (x, -y) = -t, 4 (beta x, -y) = -lambda t, 5 (beta^2 x, -y) = -lambda^2 t (all mod n). */
#define QUILLMERE_WALK_FORMS 6

typedef struct quillmere_walk quillmere_walk;

/* A walk with its table of multiples of G, or NULL when there is no memory for it. */
quillmere_walk* quillmere_walk_create(void);
void quillmere_walk_destroy(quillmere_walk* walk);

/* Starts at the point of a 65-byte uncompressed public key (0x04, x, y): the next batch holds the
   points of keys k to k + QUILLMERE_WALK_BATCH - 1. Gives 0, changing nothing, for bytes that are
   no point of the curve. */
int quillmere_walk_start(quillmere_walk* walk, const unsigned char* public_key65);

/* Computes the next batch of points, point j of batch b holding key k + b * QUILLMERE_WALK_BATCH +
   j. Gives 0 in the degenerate case of a point of the batch at infinity or a doubling (a chance of
   about 2^-246 for a random k); the walk must then be started again. */
int quillmere_walk_next(quillmere_walk* walk);

/* Writes the 64-byte inputs (x || y, big-endian) of the QUILLMERE_WALK_FORMS forms of points
   `first` to `first + count - 1` of the current batch: form f of point first + p goes to
   out + 64 * (QUILLMERE_WALK_FORMS * p + f). */
void quillmere_walk_inputs(const quillmere_walk* walk, size_t first, size_t count,
                           unsigned char* out);

#ifdef __cplusplus
}
#endif

#endif
