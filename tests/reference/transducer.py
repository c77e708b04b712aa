"""Reference prediction network, joint and decision heads of the Parakeet transducers.

Written from shared/design/speech-networks.md sections 3 and 4 and docs/network-files.md.
Names follow NeMo's state dict: decoder.prediction.{embed, dec_rnn.lstm}, joint.{enc, pred,
joint_net.2}.
"""

import torch
from torch import nn


class _LstmHolder(nn.Module):
    def __init__(self, size, layers):
        super().__init__()
        self.lstm = nn.LSTM(size, size, num_layers=layers)


class Prediction(nn.Module):
    """Embedding (blank = V is the zero padding row and the start symbol) + stacked LSTM."""

    def __init__(self, vocab_size, hidden, layers):
        super().__init__()
        self.vocab_size = vocab_size
        self.hidden = hidden
        self.layers = layers
        self.embed = nn.Embedding(vocab_size + 1, hidden, padding_idx=vocab_size)
        self.dec_rnn = _LstmHolder(hidden, layers)

    def zero_state(self, batch=1):
        shape = (self.layers, batch, self.hidden)
        return torch.zeros(shape), torch.zeros(shape)

    def step(self, tokens, h, c):
        """One step written out from the gate equations (gates i, f, g, o; both biases added).
        tokens [B] int; h, c [layers, B, H] -> (output [B, H], h', c')."""
        x = self.embed(tokens.to(torch.int64))
        lstm = self.dec_rnn.lstm
        new_h, new_c = [], []
        for layer in range(self.layers):
            w_ih = getattr(lstm, f"weight_ih_l{layer}")
            w_hh = getattr(lstm, f"weight_hh_l{layer}")
            b = getattr(lstm, f"bias_ih_l{layer}") + getattr(lstm, f"bias_hh_l{layer}")
            gates = x @ w_ih.t() + h[layer] @ w_hh.t() + b
            i, f, g, o = gates.chunk(4, dim=-1)
            cell = torch.sigmoid(f) * c[layer] + torch.sigmoid(i) * torch.tanh(g)
            x = torch.sigmoid(o) * torch.tanh(cell)
            new_h.append(x)
            new_c.append(cell)
        return x, torch.stack(new_h), torch.stack(new_c)


class Decoder(nn.Module):
    def __init__(self, vocab_size, hidden=640, layers=2):
        super().__init__()
        self.prediction = Prediction(vocab_size, hidden, layers)


class Joint(nn.Module):
    """z = ReLU(enc(e) + pred(g)); logits = joint_net.2(z): V tokens, blank (V), then durations."""

    def __init__(self, encoder_dim, predictor_dim, joint_dim, vocab_size, extra_outputs=0):
        super().__init__()
        self.enc = nn.Linear(encoder_dim, joint_dim)
        self.pred = nn.Linear(predictor_dim, joint_dim)
        self.joint_net = nn.Sequential(nn.ReLU(), nn.Dropout(0.0), nn.Linear(joint_dim, vocab_size + 1 + extra_outputs))

    def forward(self, encoder_step, decoder_step):
        """encoder_step [..., D], decoder_step [..., P] (broadcastable) -> logits [..., V+1+E]."""
        return self.joint_net(self.enc(encoder_step) + self.pred(decoder_step))


def token_decision(logits, vocab_size):
    """token_id = first argmax over the V+1 token-and-blank logits; token_prob = its softmax
    probability over those V+1 logits only."""
    tokens = logits[..., :vocab_size + 1]
    token_id = torch.argmax(tokens, dim=-1)
    token_prob = torch.softmax(tokens, dim=-1).gather(-1, token_id[..., None])[..., 0]
    return token_id.to(torch.int32), token_prob


def top_k(logits, vocab_size, k):
    """The k largest of the V+1 token-and-blank logits, largest first; equal logits keep id order."""
    tokens = logits[..., :vocab_size + 1]
    values, ids = torch.sort(tokens, dim=-1, descending=True, stable=True)
    return ids[..., :k].to(torch.int32), values[..., :k]


def tdt_decision(logits, vocab_size, durations, k=0):
    """Outputs of an audrel.tdt_joint: token_id, token_prob, duration (index into durations,
    first argmax of the duration logits), and with k > 0 top_k_ids / top_k_logits."""
    token_id, token_prob = token_decision(logits, vocab_size)
    duration_logits = logits[..., vocab_size + 1:vocab_size + 1 + len(durations)]
    out = {"token_id": token_id, "token_prob": token_prob,
           "duration": torch.argmax(duration_logits, dim=-1).to(torch.int32)}
    if k > 0:
        out["top_k_ids"], out["top_k_logits"] = top_k(logits, vocab_size, k)
    return out


def rnnt_decision(logits, vocab_size):
    token_id, token_prob = token_decision(logits, vocab_size)
    return {"token_id": token_id, "token_prob": token_prob}


def greedy_decode(encoder_frames, prediction, joint, vocab_size, durations=None, max_symbols=10):
    """Greedy TDT (durations given) or RNN-T decoding of one utterance.
    encoder_frames [T, D]. Returns a list of (token, frame, duration_index or None)."""
    blank = vocab_size
    h, c = prediction.zero_state()
    g, h, c = prediction.step(torch.tensor([blank]), h, c)
    enc = joint.enc(encoder_frames)
    frames = encoder_frames.shape[0]
    emitted = []
    t, symbols_here = 0, 0
    while t < frames:
        logits = joint.joint_net(enc[t] + joint.pred(g[0]))
        token = int(torch.argmax(logits[:vocab_size + 1]))
        d_index, step = None, 0
        if durations:
            d_index = int(torch.argmax(logits[vocab_size + 1:vocab_size + 1 + len(durations)]))
            step = durations[d_index]
        if token == blank:
            t += max(step, 1)
            symbols_here = 0
            continue
        emitted.append((token, t, d_index))
        g, h, c = prediction.step(torch.tensor([token]), h, c)
        if step > 0:
            t += step
            symbols_here = 0
        else:
            symbols_here += 1
            if symbols_here >= max_symbols:
                t += 1
                symbols_here = 0
    return emitted
