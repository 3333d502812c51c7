# Seeds of parallel chains, derived from one seed through a hash of
# (seed, chain), so that two different seeds give unrelated sets of chains.
# Arithmetic is on doubles holding unsigned 32-bit values: exact below 2^53.

u32_mul <- function(a, b) {
  hi <- a %/% 65536
  lo <- a %% 65536
  ((hi * b) %% 65536 * 65536 + lo * b) %% 4294967296
}

u32_xor <- function(a, b) {
  signed <- function(x) as.integer(ifelse(x >= 2147483648, x - 4294967296, x))
  x <- bitwXor(signed(a), signed(b))
  ifelse(x < 0, x + 4294967296, as.numeric(x))
}

# MurmurHash3's finaliser: a bijection of the 32-bit values that mixes every
# input bit into every output bit.
u32_mix <- function(h) {
  h <- u32_xor(h, h %/% 65536)
  h <- u32_mul(h, 2246822507)  # 0x85ebca6b
  h <- u32_xor(h, h %/% 8192)
  h <- u32_mul(h, 3266489909)  # 0xc2b2ae35
  u32_xor(h, h %/% 65536)
}

# Chain k's seed: the mixed seed plus k times an odd constant, mixed again
# (distinct for distinct k), folded into 1 .. 2^31 - 1, the seeds R can hold
# that are not 0. A fold that repeats an earlier chain's seed moves on.
chain_seeds <- function(seed, chains) {
  if (is.null(seed)) return(sample.int(.Machine$integer.max, chains))
  seed <- check_whole(seed, "seed")
  base <- u32_mix(as.numeric(seed) %% 4294967296)
  seeds <- integer(0)
  k <- 0
  while (length(seeds) < chains) {
    k <- k + 1
    h <- u32_mix((base + u32_mul(k, 2654435769)) %% 4294967296)  # 0x9e3779b9
    s <- as.integer(h %% 2147483647 + 1)
    if (!s %in% seeds) seeds <- c(seeds, s)
  }
  seeds
}
