/* libsecp256k1's field and group implementation, taken in from its internal headers in this one
   file (the library's own .c is never included: we want its arithmetic, not a second copy of its
   contexts). Their code is built with the settings the library's build derives itself. */
#include "curve_walk.h"

#include <stdlib.h>
#include <string.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wpedantic"
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(USE_ASM_X86_64)
/* The library's own build takes its x86-64 field assembly wherever the compiler takes GCC's
   inline assembly; so do we. */
#define USE_ASM_X86_64 1
#endif
#include "assumptions.h"
#include "field_impl.h"
#include "group_impl.h"
#include "int128_impl.h"
#include "util.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#define HALF ((QUILLMERE_WALK_BATCH - 1) / 2)

struct quillmere_walk {
    /* iG for i = 1..HALF, in table[i - 1]; table[HALF] is QUILLMERE_WALK_BATCH * G, the step from
       one batch's middle point to the next's. */
    secp256k1_ge table[HALF + 1];
    /* The middle point of the next batch: key k + HALF + b * QUILLMERE_WALK_BATCH. */
    secp256k1_ge middle;
    /* The current batch, normalized affine coordinates. */
    secp256k1_fe x[QUILLMERE_WALK_BATCH];
    secp256k1_fe y[QUILLMERE_WALK_BATCH];
    /* Running products of the denominators, for the one inversion. */
    secp256k1_fe products[HALF + 1];
};

quillmere_walk* quillmere_walk_create(void) {
    secp256k1_gej multiples[HALF + 1];
    secp256k1_gej sum;
    quillmere_walk* walk = malloc(sizeof *walk);
    size_t i;
    if (walk == NULL) return NULL;
    memset(walk, 0, sizeof *walk);
    secp256k1_gej_set_ge(&sum, &secp256k1_ge_const_g);
    for (i = 0; i < HALF; ++i) {
        multiples[i] = sum;
        secp256k1_gej_add_ge_var(&sum, &sum, &secp256k1_ge_const_g, NULL);
    }
    /* sum is (HALF + 1) G here; the step is 2 * HALF + 1 = HALF + (HALF + 1). */
    secp256k1_ge_set_all_gej_var(walk->table, multiples, HALF);
    secp256k1_gej_add_ge_var(&multiples[HALF], &sum, &walk->table[HALF - 1], NULL);
    secp256k1_ge_set_gej_var(&walk->table[HALF], &multiples[HALF]);
    return walk;
}

void quillmere_walk_destroy(quillmere_walk* walk) { free(walk); }

int quillmere_walk_start(quillmere_walk* walk, const unsigned char* public_key65) {
    secp256k1_fe x, y;
    secp256k1_ge point;
    secp256k1_gej middle;
    if (public_key65[0] != 0x04) return 0;
    if (!secp256k1_fe_set_b32_limit(&x, public_key65 + 1)) return 0;
    if (!secp256k1_fe_set_b32_limit(&y, public_key65 + 33)) return 0;
    secp256k1_ge_set_xy(&point, &x, &y);
    if (!secp256k1_ge_is_valid_var(&point)) return 0;
    secp256k1_gej_set_ge(&middle, &point);
    secp256k1_gej_add_ge_var(&middle, &middle, &walk->table[HALF - 1], NULL);
    if (secp256k1_gej_is_infinity(&middle)) return 0;
    secp256k1_ge_set_gej_var(&walk->middle, &middle);
    /* The middle point is written out as it is: its bytes need the normalized form. */
    secp256k1_fe_normalize_var(&walk->middle.x);
    secp256k1_fe_normalize_var(&walk->middle.y);
    return 1;
}

/* (x3, y3) = a + b for affine a and b, given the slope (b.y - a.y) / (b.x - a.x):
   x3 = slope^2 - a.x - b.x, y3 = slope (a.x - x3) - a.y, both normalized. `negax` and `negay` are
   -a.x and -a.y at magnitude 2. */
static void add_with_slope(secp256k1_fe* x3, secp256k1_fe* y3, const secp256k1_fe* slope,
                           const secp256k1_fe* bx, const secp256k1_fe* ax,
                           const secp256k1_fe* negax, const secp256k1_fe* negay) {
    secp256k1_fe negbx, t;
    secp256k1_fe_sqr(x3, slope);
    secp256k1_fe_negate(&negbx, bx, 1);
    secp256k1_fe_add(x3, negax);
    secp256k1_fe_add(x3, &negbx);
    secp256k1_fe_normalize_var(x3);
    secp256k1_fe_negate(&t, x3, 1);
    secp256k1_fe_add(&t, ax);
    secp256k1_fe_mul(y3, slope, &t);
    secp256k1_fe_add(y3, negay);
    secp256k1_fe_normalize_var(y3);
}

int quillmere_walk_next(quillmere_walk* walk) {
    const secp256k1_ge* c = &walk->middle;
    secp256k1_fe negcx, negcy, inverse, d, slope, t;
    size_t i;
    secp256k1_fe_negate(&negcx, &c->x, 1);
    secp256k1_fe_negate(&negcy, &c->y, 1);

    /* Denominators table[i].x - c.x for the HALF multiples and the step, their running products,
       one inversion, and back. */
    for (i = 0; i <= HALF; ++i) {
        d = walk->table[i].x;
        secp256k1_fe_add(&d, &negcx);
        if (i == 0) {
            walk->products[0] = d;
        } else {
            secp256k1_fe_mul(&walk->products[i], &walk->products[i - 1], &d);
        }
    }
    secp256k1_fe_inv_var(&inverse, &walk->products[HALF]);
    /* A zero denominator (c = +-iG, or the step's twin) makes the product zero. */
    if (secp256k1_fe_normalizes_to_zero_var(&inverse)) return 0;

    walk->x[HALF] = c->x;
    walk->y[HALF] = c->y;
    for (i = HALF + 1; i-- > 0;) {
        const secp256k1_ge* q = &walk->table[i];
        secp256k1_fe dinv;
        d = q->x;
        secp256k1_fe_add(&d, &negcx);
        if (i > 0) {
            secp256k1_fe_mul(&dinv, &inverse, &walk->products[i - 1]);
            secp256k1_fe_mul(&inverse, &inverse, &d);
        } else {
            dinv = inverse;
        }
        if (i == HALF) {
            /* The next batch's middle: c + step. Computed into walk->middle last, below. */
            walk->products[HALF] = dinv;
            continue;
        }
        /* c + (i+1)G and c - (i+1)G share the denominator. */
        t = q->y;
        secp256k1_fe_add(&t, &negcy);
        secp256k1_fe_mul(&slope, &t, &dinv);
        add_with_slope(&walk->x[HALF + 1 + i], &walk->y[HALF + 1 + i], &slope, &q->x, &c->x, &negcx,
                       &negcy);
        secp256k1_fe_negate(&t, &q->y, 1);
        secp256k1_fe_add(&t, &negcy);
        secp256k1_fe_mul(&slope, &t, &dinv);
        add_with_slope(&walk->x[HALF - 1 - i], &walk->y[HALF - 1 - i], &slope, &q->x, &c->x, &negcx,
                       &negcy);
    }
    {
        const secp256k1_ge* q = &walk->table[HALF];
        secp256k1_fe x3, y3, cx = c->x;
        t = q->y;
        secp256k1_fe_add(&t, &negcy);
        secp256k1_fe_mul(&slope, &t, &walk->products[HALF]);
        add_with_slope(&x3, &y3, &slope, &q->x, &cx, &negcx, &negcy);
        secp256k1_ge_set_xy(&walk->middle, &x3, &y3);
    }
    return 1;
}

void quillmere_walk_inputs(const quillmere_walk* walk, size_t first, size_t count,
                           unsigned char* out) {
    size_t p;
    for (p = 0; p < count; ++p) {
        const secp256k1_fe* x = &walk->x[first + p];
        const secp256k1_fe* y = &walk->y[first + p];
        secp256k1_fe bx, b2x, negy;
        unsigned char* o = out + 64 * QUILLMERE_WALK_FORMS * p;
        secp256k1_fe_mul(&bx, x, &secp256k1_const_beta);
        secp256k1_fe_normalize_var(&bx);
        /* 1 + beta + beta^2 = 0, so beta^2 x = -(x + beta x). */
        b2x = *x;
        secp256k1_fe_add(&b2x, &bx);
        secp256k1_fe_negate(&b2x, &b2x, 2);
        secp256k1_fe_normalize_var(&b2x);
        secp256k1_fe_negate(&negy, y, 1);
        secp256k1_fe_normalize_var(&negy);
        /* Each coordinate is written out once and copied where the other forms share it. */
        secp256k1_fe_get_b32(o, x);
        secp256k1_fe_get_b32(o + 32, y);
        secp256k1_fe_get_b32(o + 64, &bx);
        memcpy(o + 96, o + 32, 32);
        secp256k1_fe_get_b32(o + 128, &b2x);
        memcpy(o + 160, o + 32, 32);
        memcpy(o + 192, o, 32);
        secp256k1_fe_get_b32(o + 224, &negy);
        memcpy(o + 256, o + 64, 32);
        memcpy(o + 288, o + 224, 32);
        memcpy(o + 320, o + 128, 32);
        memcpy(o + 352, o + 224, 32);
    }
}
