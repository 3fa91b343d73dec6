"""Taylor coefficients in eta of the terms C_k(eta) of the uniform asymptotic
expansion of the incomplete gamma function (N. M. Temme, SIAM J. Math. Anal.
10 (1979) 757-766):
  Q(a, x) = erfc(eta sqrt(a/2))/2 + e^(-a eta^2/2)/sqrt(2 pi a) sum_k C_k(eta) a^-k,
  eta^2/2 = lambda - 1 - ln lambda, lambda = x/a, sign(eta) = sign(lambda - 1),
  C_0 = 1/(lambda - 1) - 1/eta,  C_k = (1/eta) C_(k-1)' + g_k/(lambda - 1),
where g_k is fixed by C_k being regular at 0. Exact rational arithmetic;
printed as the C++ table of numeric/beta_gamma.cpp.
Run: python3 make_temme_coefficients.py"""
from fractions import Fraction as F

K = 10   # terms C_0 .. C_(K-1)
N = 30   # Taylor coefficients kept of each
M = N + 2 * K + 4  # degree of the series of mu = lambda - 1


def mul(a, b, n):
    out = [F(0)] * n
    for i, ai in enumerate(a[:n]):
        if ai:
            for j, bj in enumerate(b[: n - i]):
                out[i + j] += ai * bj
    return out


# mu(eta) = eta + ...: mu - ln(1 + mu) = eta^2/2, solved term by term.
mu = [F(0), F(1)] + [F(0)] * (M - 1)


def residual(mu):
    # mu - ln(1 + mu) - eta^2/2 = sum_{j>=2} (-1)^j mu^j / j - eta^2/2
    n = M + 2
    out = [F(0)] * n
    p = mu[:] + [F(0)] * (n - len(mu))
    p = mul(p, p, n)
    for j in range(2, n + 1):
        for i in range(n):
            out[i] += F((-1) ** j, j) * p[i]
        p = mul(p, mu + [F(0)] * (n - len(mu)), n)
        if all(v == 0 for v in p[: n]):
            break
    out[2] -= F(1, 2)
    return out


for k in range(2, M + 1):
    r = residual(mu)
    mu[k] -= r[k + 1]

# 1/mu = (1/eta) / (1 + u), u = mu/eta - 1.
w = mu[1:]  # mu/eta
inv = [F(0)] * len(w)
inv[0] = F(1)
for i in range(1, len(w)):
    inv[i] = -sum(w[j] * inv[i - j] for j in range(1, i + 1))
# 1/mu = sum inv[i] eta^(i-1); C_0 = 1/mu - 1/eta = sum_{i>=1} inv[i] eta^(i-1)
inv_mu = inv  # coefficient of eta^(i-1)
c = [inv[i + 1] for i in range(len(inv) - 1)]  # C_0 coefficients, eta^0 ...
table = [c[:N]]
for k in range(1, K):
    # (1/eta) C' : sum_{i>=1} i c_i eta^(i-2); the eta^-1 term c_1 must cancel
    # against g_k inv[0]/eta.
    g = -c[1]
    new = [F(0)] * (len(c) - 2)
    for i in range(2, len(c)):
        new[i - 2] = i * c[i]
    for i in range(len(new)):
        new[i] += g * inv_mu[i + 1]
    c = new
    table.append(c[:N])

print("// C_k(eta) = sum of kTemme[k][n] eta^n (make_temme_coefficients.py).")
print("constexpr double kTemme[%d][%d] = {" % (K, N))
for row in table:
    print("    {" + ", ".join("%.17g" % float(v) for v in row) + "},")
print("};")
